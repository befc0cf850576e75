// The server search's pieces that need no server: its words, the criteria text with its quoting
// and days, the day after the last day, and the rows it makes from header FETCH answers (with
// header synchronisation's rules).
#include <gtest/gtest.h>

#include "pelinar/imap/header_sync.hpp"
#include "pelinar/imap/server_search.hpp"

using namespace pelinar;
using core::AiFilter;

TEST(ServerSearchWords, TwoCharactersAndNoStopWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(imap::server_search_words({" Faktúra ", "č", "a", "ab", "", "Nájdi", "POŠTA", "čo", "\u00A0x\u00A0"}),
            (V{"Faktúra", "ab", "čo"}));
}

TEST(ServerSearchCriteria, InTheirOrderQuotedWithTheLastDayIncluded) {
  struct Case {
    const char* name;
    AiFilter filter;
    const char* criteria;
  };
  for (const auto& c : {
           Case{"nothing to ask", {.od_datumu = "2025-01-01", .do_datumu = "2025-01-31", .s_prilohou = true}, ""},
           Case{"a stop word and one character are nothing", {.od = "  ", .slova = {"nájdi", "x"}}, ""},
           Case{"unread alone", {.neprecitane = true}, "UNSEEN"},
           Case{"every criterion",
                {.od = " Ján \"Ďuro\" Novák ",
                 .slova = {"faktúra", "a\\b"},
                 .od_datumu = "2025-01-01",
                 .do_datumu = "2025-01-31",
                 .neprecitane = true},
                R"(UNSEEN FROM "Ján \"Ďuro\" Novák" TEXT "faktúra" TEXT "a\\b" SINCE 01-Jan-2025 BEFORE 01-Feb-2025)"},
           Case{"control characters become blanks", {.slova = {"a\tb\u0085c"}}, R"(TEXT "a b c")"},
           Case{"days that are not dates are left out",
                {.slova = {"zmluva"}, .od_datumu = "1.1.2025", .do_datumu = "2025-13-01"},
                R"(TEXT "zmluva")"},
           Case{"the last day of a year and of February",
                {.slova = {"zmluva"}, .od_datumu = "2024-02-29", .do_datumu = "2024-12-31"},
                R"(TEXT "zmluva" SINCE 29-Feb-2024 BEFORE 01-Jan-2025)"},
       }) {
    EXPECT_EQ(imap::server_search_criteria(c.filter), c.criteria) << c.name;
  }
}

TEST(ServerSearchCriteria, DayAfter) {
  struct Case {
    const char* day;
    std::optional<std::string> after;
  };
  for (const auto& c : {
           Case{"2024-03-05", "06-Mar-2024"},
           Case{"2024-02-28", "29-Feb-2024"},
           Case{"2023-02-28", "01-Mar-2023"},
           Case{"2024-02-29", "01-Mar-2024"},
           Case{"1999-12-31", "01-Jan-2000"},
           Case{" 2024-01-31 ", "01-Feb-2024"},
           Case{"2024-1-5x", std::nullopt},  // a day of one digit is no date
           Case{"2024-03", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(imap::imap_search_day_after(c.day), c.after) << c.day;
  }
}

namespace {

imap::FetchList fetched(const std::string& answer) {
  std::vector<imap::UnsolicitedResponse> queue;
  auto list = imap::parse_fetch_list(std::make_shared<const std::string>(answer), queue);
  EXPECT_TRUE(list.has_value());
  return list ? *list : imap::FetchList{};
}

std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

}  // namespace

TEST(ServerSearchRows, FromHeaderFetchAnswers) {
  const std::string first =
      "From: =?UTF-8?Q?J=C3=A1n_Nov=C3=A1k?= <jan@firma.test>\r\nSubject: =?UTF-8?Q?Fakt=C3=BAra?=\r\n"
      "Date: Fri, 28 Feb 2025 23:30:00 +0100\r\nContent-Type: Multipart/Mixed; boundary=x\r\n"
      "Message-ID:  <id-1@firma.test> \r\nIn-Reply-To: <parent@firma.test>\r\nReferences: <root@firma.test> <parent@firma.test>\r\n\r\n";
  const std::string second = "From: eva@posta.test\r\nSubject: bez dátumu\r\nIn-Reply-To: <> <x@y>\r\nReferences: <>\r\n\r\n";
  const std::string third = "Subject: bez odkazov\r\nMessage-ID: <own@id>\r\n\r\n";
  auto list = fetched("* 1 FETCH (UID 11 FLAGS (\\Seen \\Flagged) RFC822.SIZE 2048 BODY[HEADER.FIELDS (FROM SUBJECT DATE "
                      "CONTENT-TYPE MESSAGE-ID IN-REPLY-TO REFERENCES)] " +
                      literal(first) +
                      ")\r\n"
                      "* 2 FETCH (UID 12 FLAGS () body[header.fields (subject from)] " +
                      literal(second) +
                      ")\r\n"
                      "* 3 FETCH (UID 13 RFC822.HEADER " +
                      literal(third) +
                      ")\r\n"
                      "* 4 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] " +
                      literal("Subject: bez UID\r\n\r\n") + ")\r\n");
  ASSERT_EQ(list.size(), 4u);
  auto row = [](const imap::FetchRecord& r) -> std::optional<core::MessageRow> {
    auto m = imap::message_row_from_record("acc", "INBOX", r);
    return m ? std::optional<core::MessageRow>(*m) : std::nullopt;
  };

  auto a = row(list[0]);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->account_id, "acc");
  EXPECT_EQ(a->folder, "INBOX");
  EXPECT_EQ(a->uid, 11u);
  EXPECT_EQ(a->subject, "Faktúra");
  EXPECT_EQ(a->from_name, "Ján Novák");
  EXPECT_EQ(a->from_email, "jan@firma.test");
  EXPECT_EQ(a->date, "2025-02-28T22:30:00+00:00");
  EXPECT_TRUE(a->seen);
  EXPECT_TRUE(a->flagged);
  EXPECT_EQ(a->snippet, "");
  EXPECT_EQ(a->size, 2048u);
  EXPECT_TRUE(a->has_attachments);
  EXPECT_EQ(a->message_id, "id-1@firma.test");
  EXPECT_EQ(a->thread_id, "root@firma.test");

  // Header names in any letter case; a token left empty by stripping counts as absent.
  auto b = row(list[1]);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->subject, "bez dátumu");
  EXPECT_EQ(b->from_email, "eva@posta.test");
  EXPECT_EQ(b->date, "");
  EXPECT_FALSE(b->seen);
  EXPECT_EQ(b->size, 0u);
  EXPECT_FALSE(b->has_attachments);
  EXPECT_EQ(b->message_id, "");
  EXPECT_EQ(b->thread_id, "");

  auto c = row(list[2]);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->subject, "bez odkazov");
  EXPECT_EQ(c->thread_id, "own@id");

}
