// The message row built from one header FETCH record, the newest-first order and the SINCE date.
#include <gtest/gtest.h>

#include "pelinar/imap/header_sync.hpp"
#include "pelinar/imap/messages.hpp"

using namespace pelinar;
using core::MessageRow;

namespace {

// Feeds raw header text, hand-made fetch records and folder names to the message layer and
// compares the rows, dates and texts that come back. Most row tests go through this helper, which
// fixes the account, the folder and uid 7 and hands the rest to message_row_from_headers. A build
// that fails is reported through EXPECT and gives an empty row, so the calling test runs on to its
// own checks. The sort, date and folder name tests need no header text.
MessageRow row_of(std::string_view headers, bool seen = false, bool flagged = false, std::uint32_t size = 0) {
  auto r = imap::message_row_from_headers("acc", "INBOX", 7, seen, flagged, size, headers);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : MessageRow{};
}

}  // namespace

TEST(HeaderRow, FieldsFromAWholeHeaderBlock) {
  MessageRow r = row_of(
      "From: =?UTF-8?Q?Jana_Kov=C3=A1\xC4\x8Dov=C3=A1?= <jana@example.test>\r\n"
      "Subject: =?UTF-8?B?xaBrb2xlbmll?= o\r\n  zajtra\r\n"
      "Date: Tue, 5 Mar 2024 14:30:00 +0100\r\n"
      "Content-Type: Multipart/Mixed; boundary=\"x\"\r\n"
      "Message-ID:  <abc@example.test> \r\n"
      "\r\n",
      true, true, 4321);
  EXPECT_EQ(r.account_id, "acc");
  EXPECT_EQ(r.folder, "INBOX");
  EXPECT_EQ(r.uid, 7u);
  EXPECT_EQ(r.subject, "Školenie o  zajtra");  // unfolding removes the line break only
  EXPECT_EQ(r.from_name, "Jana Kováčová");
  EXPECT_EQ(r.from_email, "jana@example.test");
  EXPECT_EQ(r.date, "2024-03-05T13:30:00+00:00");
  EXPECT_TRUE(r.seen);
  EXPECT_TRUE(r.flagged);
  EXPECT_EQ(r.snippet, "");
  EXPECT_EQ(r.size, 4321u);
  EXPECT_TRUE(r.has_attachments);
  // The blanks and the angle brackets around the id are gone, and with no References or
  // In-Reply-To the message is the root of its own thread.
  EXPECT_EQ(r.message_id, "abc@example.test");
  EXPECT_EQ(r.thread_id, "abc@example.test");
}

TEST(HeaderRow, EmptyAndMissingFieldsTakeTheirEmptyValues) {
  // A lone blank line, no text at all and an unreadable date: row_of also expects success, so none
  // of these may turn into an error.
  for (std::string_view block : {std::string_view("\r\n"), std::string_view(""),
                                 std::string_view("X-Other: 1\r\nDate: not a date\r\n\r\n")}) {
    SCOPED_TRACE(block);
    MessageRow r = row_of(block);
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.from_name, "");
    EXPECT_EQ(r.from_email, "");
    EXPECT_EQ(r.date, "");
    EXPECT_FALSE(r.has_attachments);
    EXPECT_EQ(r.message_id, "");
    EXPECT_EQ(r.thread_id, "");
  }
}

TEST(HeaderRow, AttachmentHintIsTheTopLevelMultipartMixedOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"Content-Type: multipart/mixed; boundary=a", true},
      {"Content-Type: MULTIPART/MIXED", true},
      {"Content-Type: multipart/alternative; boundary=a", false},
      {"Content-Type: multipart/related; boundary=a", false},
      {"Content-Type: application/pdf; name=a.pdf", false},
      {"Content-Type: text/plain", false},
  };
  // Letter case and parameters do not matter to the match, and a message that is itself a single
  // PDF gives false.
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(row_of(std::string(header) + "\r\n\r\n").has_attachments, expected);
  }
}

TEST(HeaderRow, ThreadKeyRules) {
  struct Case {
    const char* headers;
    const char* message_id;
    const char* thread_id;
  };
  // The key is tried in order: the first word of References, then In-Reply-To, then the message's
  // own id, then empty. Replies that name the same root thus share one thread_id.
  const Case cases[] = {
      // References lists the root first.
      {"Message-ID: <c@x>\r\nReferences: <root@x> <parent@x>\r\nIn-Reply-To: <parent@x>\r\n", "c@x", "root@x"},
      {"Message-ID: <c@x>\r\nIn-Reply-To: <parent@x>\r\n", "c@x", "parent@x"},
      {"Message-ID: <c@x>\r\n", "c@x", "c@x"},
      {"Subject: nothing\r\n", "", ""},
      // Only the first word of References is looked at: nothing left of it means In-Reply-To.
      {"Message-ID: <c@x>\r\nReferences: <> <second@x>\r\nIn-Reply-To: <parent@x>\r\n", "c@x", "parent@x"},
      {"Message-ID: <c@x>\r\nReferences: <>\r\n", "c@x", "c@x"},
      // Folded References: the first word after unfolding.
      {"Message-ID: <c@x>\r\nReferences:\r\n <root@x>\r\n <p@x>\r\n", "c@x", "root@x"},
      // Every leading and trailing bracket goes, inner ones stay.
      {"Message-ID: <<a<b>>\r\n", "a<b", "a<b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    MessageRow r = row_of(std::string(c.headers) + "\r\n");
    EXPECT_EQ(r.message_id, c.message_id);
    EXPECT_EQ(r.thread_id, c.thread_id);
  }
}

TEST(HeaderRow, DatesInTheOneStoredForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tue, 5 Mar 2024 14:30:00 +0100", "2024-03-05T13:30:00+00:00"},
      {"5 Mar 2024 23:30:59 -0130", "2024-03-06T01:00:59+00:00"},
      {"Mon, 1 Jan 2001 00:00:00 GMT", "2001-01-01T00:00:00+00:00"},
      {"garbage", ""},
  };
  // Converting to UTC can change the day: 23:30:59 at -0130 is an hour and a half later in UTC,
  // 01:00:59 on 6 March.
  for (const auto& [date, expected] : cases) {
    SCOPED_TRACE(date);
    EXPECT_EQ(row_of(std::string("Date: ") + date + "\r\n\r\n").date, expected);
  }
}

TEST(HeaderRow, FromRecordReadsFlagsSizeAndTheEchoedSection) {
  // The record as the protocol layer gives it: flags classified exactly, so "\seen" is no \Seen.
  const std::string block = "Subject: Ahoj\r\n\r\n";
  imap::FetchRecord rec;
  rec.uid = 12;
  rec.size = 99;
  rec.flags = {imap::MessageFlag::classify("\\Flagged"), imap::MessageFlag::classify("\\seen")};
  imap::FetchItem item;
  item.kind = imap::FetchItem::Kind::BodySection;
  // The section name comes back in lower case here and must still be recognised as the header
  // block.
  item.section = "header.fields (subject)";
  item.data = imap::IString(imap::IString::Form::Literal, block);
  rec.items.push_back(item);
  auto r = imap::message_row_from_record("a", "F", rec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uid, 12u);
  EXPECT_EQ(r->size, 99u);
  EXPECT_FALSE(r->seen);
  EXPECT_TRUE(r->flagged);
  EXPECT_EQ(r->subject, "Ahoj");

  // RFC822.HEADER in place of the section; nothing at all gives the empty row.
  rec.items[0].kind = imap::FetchItem::Kind::Rfc822Header;
  EXPECT_EQ(imap::message_row_from_record("a", "F", rec)->subject, "Ahoj");
  rec.items.clear();
  EXPECT_EQ(imap::message_row_from_record("a", "F", rec)->subject, "");
}

TEST(HeaderRow, NewestFirstByDateTextThenUid) {
  // Dates compare as text, newest first, and the higher uid wins a tie, so 4 stands before 1. An
  // empty date is less than any other text, which puts 9 and 2 last.
  std::vector<MessageRow> rows(5);
  const std::pair<const char*, std::uint32_t> input[] = {
      {"", 9}, {"2024-03-05T13:30:00+00:00", 1}, {"2024-03-05T13:30:00+00:00", 4}, {"2023-12-31T23:59:59+00:00", 8}, {"", 2}};
  for (std::size_t i = 0; i < 5; ++i) {
    rows[i].date = input[i].first;
    rows[i].uid = input[i].second;
  }
  imap::sort_newest_first(rows);
  std::vector<std::uint32_t> uids;
  for (const auto& r : rows) uids.push_back(r.uid);
  EXPECT_EQ(uids, (std::vector<std::uint32_t>{4, 1, 8, 9, 2}));
}

TEST(HeaderRow, SinceDate) {
  constexpr std::int64_t kMarch5 = 1709645400;  // 2024-03-05T13:30:00Z
  EXPECT_EQ(imap::since_date(kMarch5, 0), "05-Mar-2024");
  // Five days back from 5 March is 29 February, 25 more is the 4th.
  EXPECT_EQ(imap::since_date(kMarch5, 30), "04-Feb-2024");  // 2024 is a leap year
  // 5 March is day 65 of a leap year (31 + 29 + 5), so 65 days back is the last day of the year
  // before.
  EXPECT_EQ(imap::since_date(kMarch5, 65), "31-Dec-2023");
  EXPECT_EQ(imap::since_date(0, 1), "31-Dec-1969");
  EXPECT_EQ(imap::since_date(kMarch5, 738000), "08-Aug-0003");
  // 1 January of the year 1 is the earliest date given out; one day more yields no date at all.
  EXPECT_EQ(imap::since_date(kMarch5, 738949), "01-Jan-0001");
  EXPECT_EQ(imap::since_date(kMarch5, 738950), std::nullopt);
  EXPECT_EQ(imap::since_date(kMarch5, 4000000000u), std::nullopt);  // before the year 1: no depth
}

TEST(MessageOperationsText, UidSetsAndFolderNameErrors) {
  // The uids keep their given order and a repeated one stays; nothing is sorted or merged.
  EXPECT_EQ(imap::join_uids({5, 3, 5}), "5,3,5");
  EXPECT_EQ(imap::join_uids({42}), "42");
  // The explicit length 7 keeps the second name whole: without it the string would end at the
  // embedded zero byte.
  const std::pair<std::string, const char*> names[] = {
      {"Trash\n", "neplatný názov priečinka: Trash\\n"},
      {std::string("a\0b\tc\rd", 7), "neplatný názov priečinka: a\\0b\\tc\\rd"},
      {"Kôš \"x\" 'y' \\z", "neplatný názov priečinka: Kôš \\\"x\\\" \\'y\\' \\\\z"},
      {"x\x1b\xc2\x85y\xe2\x80\x8b", "neplatný názov priečinka: x\\u{1b}\\u{85}y\\u{200b}"},
      {"e\xcc\x81", "neplatný názov priečinka: e\\u{301}"},  // a combining mark
  };
  for (const auto& [name, text] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(imap::invalid_folder_name_error(name).display(), text);
  }
  // The message escapes more than the check refuses: quotes are escaped there yet pass here, while
  // control characters such as DEL and U+009F fail.
  EXPECT_TRUE(imap::check_folder_name("Archív/2024 \"staré\""));
  EXPECT_FALSE(imap::check_folder_name("a\x7f"));
  EXPECT_FALSE(imap::check_folder_name("a\xc2\x9f"));
}
