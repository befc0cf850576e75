// The search filter (its JSON forms and word rules) and the local search's relaxing ladder on a
// seeded cache: each step's rows and note, the merge of step 3, the skip of step 4, the sender
// step and finding nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pelinar/core/local_search.hpp"
#include "pelinar/core/search_filter.hpp"
#include "store_test_util.hpp"

using namespace pelinar;
using core::AiFilter;
using core::MessageRow;

// ================================================================ the filter

TEST(SearchFilterJson, ReadsBothFormsWithTheirErrors) {
  // One input is run through both readers and must give the same filter or the same error text, so
  // a single expectation covers the two.
  struct Case {
    const char* json;
    std::string want;  // the filter written back, or "error: …"
  };
  // Reads from an already parsed value. Writing the filter back makes defaults visible, so a key
  // missing from the input is still checked in the output.
  auto from_ipc = [](const char* text) -> std::string {
    auto v = core::json::parse(text);
    if (!v) return "unparsable";
    auto f = core::ai_filter_from_ipc(*v);
    return f ? core::ai_filter_to_json(*f) : "error: " + f.error();
  };
  // Reads straight from the text, which is why its errors can carry a line and column.
  auto from_text = [](const char* text) -> std::string {
    auto f = core::ai_filter_from_text(text);
    return f ? core::ai_filter_to_json(*f) : "error: " + f.error().message();
  };
  const std::string empty =
      R"({"od":null,"slova":[],"od_datumu":null,"do_datumu":null,"neprecitane":false,"s_prilohou":false,"vysvetlenie":""})";
  // Absent and null are different: the sender and the two dates accept null, while the word list,
  // the switches and the explanation reject it but may be left out. Unknown keys are ignored, even
  // nested ones. An array fills the fields in written order and may stop early: the five-element
  // case sets the fields up to the unread switch and leaves the last two at their defaults.
  for (const auto& c : {
           Case{"{}", empty},
           Case{R"({"od":"Novák","slova":["faktúra","x"],"od_datumu":"2026-08-01","do_datumu":"2026-08-31",)"
                R"("neprecitane":true,"s_prilohou":true,"vysvetlenie":"Faktúry."})",
                R"({"od":"Novák","slova":["faktúra","x"],"od_datumu":"2026-08-01","do_datumu":"2026-08-31",)"
                R"("neprecitane":true,"s_prilohou":true,"vysvetlenie":"Faktúry."})"},
           Case{R"({"od":null,"od_datumu":null,"do_datumu":null})", empty},
           Case{R"({"istota":0.9,"slova":["a"],"x":{"y":[1]}})",
                R"({"od":null,"slova":["a"],"od_datumu":null,"do_datumu":null,"neprecitane":false,"s_prilohou":false,"vysvetlenie":""})"},
           Case{R"(["Eva",["zmluva"],null,"2025-01-31",true])",
                R"({"od":"Eva","slova":["zmluva"],"od_datumu":null,"do_datumu":"2025-01-31","neprecitane":true,"s_prilohou":false,"vysvetlenie":""})"},
           Case{"[]", empty},
           Case{R"({"slova":null})", "error: invalid type: null, expected a sequence"},
           Case{R"({"neprecitane":null})", "error: invalid type: null, expected a boolean"},
           Case{R"({"s_prilohou":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
           Case{R"({"vysvetlenie":null})", "error: invalid type: null, expected a string"},
           Case{R"({"od":5})", "error: invalid type: integer `5`, expected a string"},
           Case{R"({"slova":"faktúra"})", R"(error: invalid type: string "faktúra", expected a sequence)"},
           Case{R"("faktúra")", R"(error: invalid type: string "faktúra", expected struct AiFilter)"},
           Case{"null", "error: invalid type: null, expected struct AiFilter"},
       }) {
    EXPECT_EQ(from_ipc(c.json), c.want) << "ipc " << c.json;
    // When the message has no position, find gives npos and substr keeps it whole.
    std::string text = from_text(c.json);
    // The text reader locates its errors; the rest of the message is the same.
    if (text.starts_with("error: ")) text = text.substr(0, text.find(" at line "));
    EXPECT_EQ(text, c.want) << "text " << c.json;
  }
  // Only the text form can see a key twice; eight elements are more than the filter has.
  EXPECT_EQ(from_text(R"({"od":"a","od":"b"})"), "error: duplicate field `od` at line 1 column 14");
  // The array length is reported by the value reader; for the text reader it is enough here that
  // the input is refused.
  EXPECT_TRUE(from_ipc(R"([null,[],null,null,false,false,"",1])").starts_with("error: invalid length 8")) << from_ipc(R"([null,[],null,null,false,false,"",1])");
  EXPECT_TRUE(from_text(R"([null,[],null,null,false,false,"",1])").starts_with("error: ")) << from_text(R"([null,[],null,null,false,false,"",1])");
  // Columns count from 1: the first object closes at 10, a space follows, and 12 is the second
  // opening brace.
  EXPECT_EQ(from_text(R"({"od":"a"} {"od":"b"})"), "error: trailing characters at line 1 column 12");
}

TEST(SearchFilterWords, SearchWordsDropBlanksSingleBytesAndStopWords) {
  using V = std::vector<std::string>;
  struct Case {
    V in;
    V out;
  };
  // The length rule counts bytes, not letters: "a" and "7" are one byte and go, while "č" is two
  // bytes in UTF-8 and stays. Trimming also removes the no-break space. Stop words are compared in
  // lower case, but surviving words keep their spelling. Accents are not folded for this
  // comparison, so "Pošťa" passes although "posta" and "pošta" are both listed.
  for (const auto& c : {
           Case{{"faktúra", "  zmluva\u00A0", "", " \t ", "a", "7", "č", "ab"}, {"faktúra", "zmluva", "č", "ab"}},
           Case{{"Nájdi", "POŠTA", "Mail", "e-Maily", "kľúčovým", "klucovym", "všetky", "spravy"}, {}},
           Case{{"Pošťa", "maili", "emailom"}, {"Pošťa", "maili", "emailom"}},  // only the listed forms
           Case{{"Zmluva", "zmluva", "Zmluva"}, {"Zmluva", "zmluva", "Zmluva"}},   // case and repeats kept
       }) {
    EXPECT_EQ(core::search_words(c.in), c.out);
  }
  // Sums the true results, so one form missing from the list lowers the total below 22.
  int stop = 0;
  for (const char* w : {"mail", "email", "maily", "posta", "najdi", "slovo", "sprava", "spravy", "emaily", "e-mail", "pošta",
                        "hladaj", "nájdi", "vsetky", "slovom", "správa", "správy", "e-maily", "hľadaj", "všetky",
                        "klucovym", "kľúčovým"})
    stop += core::is_stop_word(w);
  EXPECT_EQ(stop, 22);
  EXPECT_FALSE(core::is_stop_word("Mail"));  // compared as given, after the caller lower-cased
}

TEST(SearchFilterWords, WordPrefixesAreFourCharacters) {
  using V = std::vector<std::string>;
  // Four characters are counted, not bytes: "čšťžýá" is cut to "čšťž", which is eight bytes.
  // Shorter words such as "ab" give no beginning at all, and a word of exactly four, "ťava", comes
  // back whole.
  EXPECT_EQ(core::word_prefixes({"faktúrami", "ab", "xyz", "zmluvami", "ťava", "čšťžýá"}), (V{"fakt", "zmlu", "ťava", "čšťž"}));
  EXPECT_EQ(core::word_prefixes({"ab", "xyz"}), V{});
}

TEST(SearchFilterRows, SortByDateIsStable) {
  std::vector<MessageRow> rows = {test::message(1, "2025-01-01"), test::message(2, "2025-03-01"),
                                  test::message(3, "2025-01-01"), test::message(4, ""), test::message(5, "2025-03-01")};
  // Uids 2 and 5 share a date, as do 1 and 3, and both pairs must keep their input order. The
  // empty date sorts last.
  core::sort_rows_by_date_desc(rows);
  EXPECT_EQ(test::uids_of(rows), (std::vector<std::uint32_t>{2, 5, 1, 3, 4}));
}

TEST(SearchFilterRows, AnswerIsRowsAndNote) {
  MessageRow m = test::message(7, "2025-01-01T10:00:00+00:00", "Ťava");
  m.account_id = "a";
  m.folder = "INBOX";
  EXPECT_EQ(core::write_search_answer({m}, "podľa začiatku slov"),
            R"([[{"account_id":"a","folder":"INBOX","uid":7,"subject":"Ťava","from_name":"Odosielateľ",)"
            R"("from_email":"odosielatel@example.test","date":"2025-01-01T10:00:00+00:00","seen":false,"flagged":false,)"
            R"("snippet":"","size":1007,"has_attachments":false,"message_id":"","thread_id":""}],"podľa začiatku slov"])");
  // With no rows and no note the answer is still a pair, so a reader can rely on two elements.
  EXPECT_EQ(core::write_search_answer({}, ""), R"([[],""])");
}

// ================================================================ the ladder

namespace {

// Seeds two accounts with a few messages whose words, dates, senders and flags are chosen so that
// the rows returned show which conditions a step kept and which it dropped.
class LadderTest : public test::StoreTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the seeding below writes to its store.
    StoreTest::SetUp();
    auto row = [](std::uint32_t uid, const char* date, const char* subject, const char* name, bool seen, bool att) {
      MessageRow m = test::message(uid, date, subject);
      m.from_name = name;
      // The conversion to std::string makes this compare the text; two const char pointers would
      // be compared by address.
      m.from_email = std::string(name) == "Ján Novák" ? "jan@firma.test" : "ina@posta.test";
      m.seen = seen;
      m.has_attachments = att;
      return m;
    };
    // Uids 2 and 5 have the same date, so the expected orders also fix how ties fall. The word
    // "zmluva" finds 1 and 5 but not 3, whose subject has another ending.
    ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX",
                                      {
                                          row(1, "2025-03-01T10:00:00+00:00", "Zmluva o dielo", "Ján Novák", true, true),
                                          row(2, "2025-02-01T10:00:00+00:00", "Faktúra za február", "Eva", false, false),
                                          row(3, "2025-01-01T10:00:00+00:00", "Faktúry a zmluvy", "Peter", true, true),
                                          row(4, "2024-12-01T10:00:00+00:00", "Pozvánka", "Ján Novák", false, false),
                                          row(5, "2025-02-01T10:00:00+00:00", "Zmluva – dodatok", "Eva", true, false),
                                      })
                    .has_value());
    // Uid 1 is used again in the second account, so rows must be told apart by more than their
    // uid.
    ASSERT_TRUE(core::messages_upsert(*store, "b", "Archív",
                                      {row(1, "2025-02-15T10:00:00+00:00", "Kalkulácia", "Ján Novák", false, true)})
                    .has_value());
    // The subject of this message says nothing of an invoice; the body alone lets a search for
    // "fakt" reach it.
    ASSERT_TRUE(core::body_put(*store, "b", "Archív", 1, std::nullopt, "V prílohe posielam faktúru.", "").has_value());
  }

  // "uids | note" with the rows as account:uid.
  std::string ladder(AiFilter f) {
    auto a = core::search_cached_mail(*store, f);
    if (!a) return "error: " + a.error().display();
    std::string out;
    // A space follows each row, so an answer without rows starts directly with the bar.
    for (const auto& r : a->rows) out += r.account_id + ":" + std::to_string(r.uid) + " ";
    return out + "| " + a->note;
  }
};

}  // namespace

TEST_F(LadderTest, EachStepWithItsNote) {
  // Filter fields a case does not name keep their defaults, so it states just the conditions it is
  // about.
  struct Case {
    const char* name;
    AiFilter filter;
    const char* want;
  };
  // A step's rows prove what it relaxed. Step 2 drops the days but still wants all words: "zmluva"
  // with "dodatok" gives a:5 alone. Step 3 returns a:4, which has no attachment, so the switches
  // are off. In step 4 "faktúrami" becomes "fakt": a:2 falls out for lacking an attachment, while
  // a:3 stays although already read. Step 5 with the unread switch loses a:1, which is read. A
  // four-character word equals its own beginning, so step 4 has nothing new to search for.
  std::vector<Case> cases = {
      {"empty filter: the newest cached messages", {}, "a:1 b:1 a:5 a:2 a:3 a:4 | "},
      {"full filter", {.slova = {"zmluv"}, .od_datumu = "2025-02-01", .do_datumu = "2025-03-31"}, "a:1 a:5 | "},
      {"a one-letter ASCII word is dropped", {.slova = {"x", "zmluva"}}, "a:1 a:5 | "},
      {"stop words after lower-casing are dropped", {.slova = {"Nájdi", "POŠTA", "dodatok"}}, "a:5 | "},
      {"case and accents do not matter", {.slova = {"FAKTURA"}}, "a:2 | "},
      {"step 2: days that exclude every match",
       {.slova = {"zmluva"}, .od_datumu = "2026-01-01", .do_datumu = "2026-12-31"},
       "a:1 a:5 | bez obmedzenia dátumu"},
      {"step 2: days that exclude every match of two words",
       {.slova = {"zmluva", "dodatok"}, .od_datumu = "2026-01-01", .do_datumu = "2026-12-31"},
       "a:5 | bez obmedzenia dátumu"},
      {"step 2 with days and a word found nowhere: step 3 answers",
       {.slova = {"zmluva", "qqqq"}, .od_datumu = "2026-01-01", .do_datumu = "2026-12-31"},
       "a:1 a:5 | stačilo jedno slovo"},
      {"step 3: two words never together, union newest first, switches off",
       {.slova = {"pozvánka", "kalkulácia"}, .neprecitane = true, .s_prilohou = true},
       "b:1 a:4 | stačilo jedno slovo"},
      {"step 3: repeated rows once, equal dates in word order",
       {.slova = {"dodatok", "február", "dielo", "zmluva"}},
       "a:1 a:5 a:2 | stačilo jedno slovo"},
      {"step 4: a long word by its beginning, attachments kept, unread not",
       {.slova = {"faktúrami"}, .neprecitane = true, .s_prilohou = true},
       "b:1 a:3 | podľa začiatku slov"},
      {"step 4: only the long words' beginnings", {.slova = {"ab", "xyz", "zmluvami"}}, "a:1 a:5 a:3 | podľa začiatku slov"},
      {"step 4 skipped: a word of exactly four characters", {.slova = {"zmlx"}}, "| nič sa nenašlo v stiahnutých správach"},
      {"step 5: the sender's newest messages",
       {.od = "novák", .slova = {"qqqq", "wwww"}},
       "a:1 b:1 a:4 | len podľa odosielateľa"},
      {"step 5 keeps the switches", {.od = "NOVAK", .slova = {"qqqq"}, .neprecitane = true}, "b:1 a:4 | len podľa odosielateľa"},
      {"a blank sender is no sender", {.od = "  ", .slova = {"qqqq"}}, "| nič sa nenašlo v stiahnutých správach"},
      {"nothing at all", {.slova = {"qqqq"}}, "| nič sa nenašlo v stiahnutých správach"},
  };
  // The case name is printed on failure, since the filter itself is not shown.
  for (const auto& c : cases) EXPECT_EQ(ladder(c.filter), c.want) << c.name;
}

// Checks that the limit applies to the rows of one word and not to the merged result, which may be
// longer.
TEST_F(LadderTest, StepThreeTakesAtMostOneHundredRowsAWord) {
  std::vector<MessageRow> many;
  // Makes 160 messages, half per fruit by odd and even uid. Minute and second come from the uid,
  // so dates are distinct and rise with it: uid 100 is 10:01:40 and uid 259 is 10:04:19.
  for (std::uint32_t uid = 100; uid < 260; ++uid)
    many.push_back(test::message(uid, fmt::format("2024-01-01T10:{:02}:{:02}+00:00", uid / 60 % 60, uid % 60),
                                 uid % 2 ? "Jablko" : "Hruška"));
  ASSERT_TRUE(core::messages_upsert(*store, "c", "INBOX", many).has_value());
  // No message holds all three words, so the search falls to step 3. The union of 161 rows goes
  // past 100 without being cut, because no single word reaches the limit.
  auto a = core::search_cached_mail(*store, AiFilter{.slova = {"jablko", "hruska", "pozvanka"}});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->note, "stačilo jedno slovo");
  EXPECT_EQ(a->rows.size(), 80u + 80u + 1u);  // 80 of each fruit (fewer than 100) and the invitation
  // The first entry is one word with a space in it; no subject has both fruits, so it adds no
  // rows. "ľ" is a single letter but two bytes, so it survives the dropping of one-byte words and
  // is searched by itself.
  auto b = core::search_cached_mail(*store, AiFilter{.slova = {"jablko hruska", "ľ"}});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->note, "stačilo jedno slovo");
  EXPECT_EQ(b->rows.size(), 100u);  // "ľ" alone: its newest 100
}
