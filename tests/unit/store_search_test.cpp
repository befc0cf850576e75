// Local search: the `bezdia` folding, the SQL function, the statement's placeholders, and what
// a query finds in a real cache.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "store_test_util.hpp"

using namespace pelinar;
using core::MessageRow;
using test::message;
using test::StoreTest;
using test::uids_of;

// Each pair is compared as UTF-8 bytes, and the output may be longer than the input, since ß
// becomes two letters. The last pair feeds a stray 0xFF and a lead byte cut off by the end of the
// string; each comes out as U+FFFD (EF BF BD). Its literals are split before "b" because a hex
// escape would otherwise take that letter as another digit.
TEST(StoreBezdia, FoldsCaseAndLatinAccents) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {
           Case{"Žltá Ďateľ ß", "zlta datel ss"},
           Case{"Žltá Ďateľ", "zlta datel"},
           Case{"Č", "c"},
           Case{"ABC xyz 123 @.-", "abc xyz 123 @.-"},
           Case{"ÀÁÂÃÄÅàáâãäåĄą", "aaaaaaaaaaaaaa"},
           Case{"ÇĆČçćč ĎďĚĘÈÉÊË", "cccccc ddeeeeee"},
           Case{"ÌÍÎÏ ĹĽŁ ÑŃŇ ÒÓÔÕÖØ", "iiii lll nnn oooooo"},
           Case{"ŔŘ ŚŠ Ť ÙÚÛÜŮ ÝŸÿ ŹŻŽ", "rr ss t uuuuu yyy zzz"},
           Case{"İ", "i"},                   // first character of its lower-case mapping
           Case{"×÷µ", "×÷µ"},              // below U+0100 and not letters A-Z / À-Þ: unchanged
           Case{"ÆÐÞ", "æðþ"},              // lower-cased, not folded
           Case{"ŐŰĐĀĂ", "őűđāă"},          // double acute, stroke, macron, breve: not folded
           Case{"ΣΟΦΙΑ Москва", "σοφια москва"},
           Case{"STRASSE Straße", "strasse strasse"},
           Case{"", ""},
           Case{"a\xff"
                "b\xc3",
                "a\xEF\xBF\xBD"
                "b\xEF\xBF\xBD"},  // bytes that are not UTF-8
       }) {
    EXPECT_EQ(core::bezdia_text(c.in), c.out) << c.in;
  }
}

// NULL must fold to empty text, not to NULL: in SQLite, joining NULL with || gives NULL, so the
// "|text" result would be lost.
TEST_F(StoreTest, BezdiaSqlFunction) {
  EXPECT_EQ(scalar("SELECT bezdia(NULL) || '|' || typeof(bezdia(NULL))"), "|text");
  EXPECT_EQ(scalar("SELECT bezdia('ŽLTÁ Ruža')"), "zlta ruza");
  // Deterministic: usable in an index expression.
  exec("CREATE INDEX idx_test_bezdia ON messages(bezdia(subject))");
  struct Case {
    const char* arg;
    const char* type;
  };
  // The arguments are pasted in as SQL literals, so SQLite itself gives them integer, real and
  // blob storage. Unlike NULL, these types are an error and are not converted to text.
  for (const auto& c : {Case{"1", "Integer"}, Case{"1.5", "Real"}, Case{"x'00ff'", "Blob"}}) {
    auto r = store->with([&](core::sql::Connection& conn) {
      return conn.query_row(std::string("SELECT bezdia(") + c.arg + ")", [](const core::sql::Row& row) { return row.text(0); });
    });
    // The lines below read r.error(), so an unexpected success has to end the test here; the same
    // goes for the null check before db() is dereferenced.
    ASSERT_FALSE(r.has_value()) << c.arg;
    ASSERT_NE(r.error().db(), nullptr);
    EXPECT_EQ(r.error().db()->extended_code, SQLITE_CONSTRAINT_FUNCTION) << c.arg;
    EXPECT_EQ(r.error().display(), std::string("databáza: Invalid function parameter type ") + c.type + " at index 0");
  }
}

// With each filter set, the numbering runs: sender 1-2, first word 3-9, second word 10-16, dates
// 17-18, limit 19. The blank word uses no numbers, and the unread and attachment filters are
// literal conditions with nothing to bind.
TEST(StoreSearchStatement, PlaceholdersAreNumberedInOrder) {
  core::SearchQuery q;
  q.sender = "  Ján ";
  q.words = {"Žltá", " ", "50%"};
  q.date_from = "2025-01-01";
  q.date_to = "2025-01-31";
  q.unread_only = true;
  q.with_attachments = true;
  q.limit = 300;
  auto s = core::messages_search_statement(q);
  const std::string word =
      " AND (bezdia(m.subject) LIKE ?{0} OR bezdia(m.snippet) LIKE ?{1} OR bezdia(m.from_name) LIKE ?{2} OR "
      "bezdia(m.from_email) LIKE ?{3} OR bezdia(COALESCE(b.text,'')) LIKE ?{4} OR bezdia(COALESCE(b.html,'')) LIKE ?{5} "
      "OR bezdia(COALESCE(b.att_names,'')) LIKE ?{6})";
  // Fills the seven marks with consecutive numbers, so word_at(3) yields ?3 to ?9. Adding a
  // searched column means changing the template, the loop bound, the later numbers and the repeat
  // counts in the expected parameters.
  auto word_at = [&](int first) {
    std::string out = word;
    for (int i = 0; i < 7; ++i) {
      std::string mark = "{" + std::to_string(i) + "}";
      out.replace(out.find(mark), mark.size(), std::to_string(first + i));
    }
    return out;
  };
  EXPECT_EQ(s.sql,
            "SELECT m.account_id,m.folder,m.uid,m.subject,m.from_name,m.from_email,m.date,m.seen,m.flagged,m.snippet,"
            "m.size,m.has_attachments,m.message_id,m.thread_id FROM messages m LEFT JOIN bodies b ON "
            "b.account_id=m.account_id AND b.folder=m.folder AND b.uid=m.uid WHERE 1=1"
            " AND (bezdia(m.from_name) LIKE ?1 OR bezdia(m.from_email) LIKE ?2)" +
                word_at(3) + word_at(10) +
                " AND substr(m.date,1,10) >= ?17 AND substr(m.date,1,10) <= ?18 AND m.seen=0 AND m.has_attachments=1"
                " ORDER BY m.date DESC, m.rowid DESC LIMIT ?19");
  // Values stand in placeholder order, 2 + 7 + 7 + 3 = 19, with a folded copy for each column
  // searched. The sender is trimmed before it is wrapped in percent signs, and the user's own
  // percent sign stays as it is, giving "%50%%".
  std::vector<std::string> want = {"%jan%", "%jan%"};
  want.insert(want.end(), 7, "%zlta%");
  want.insert(want.end(), 7, "%50%%");
  want.insert(want.end(), {"2025-01-01", "2025-01-31", "300"});
  EXPECT_EQ(s.params, want);

  // Nothing given: only the limit.
  auto bare = core::messages_search_statement(core::SearchQuery{.limit = 100});
  EXPECT_TRUE(bare.sql.ends_with("WHERE 1=1 ORDER BY m.date DESC, m.rowid DESC LIMIT ?1")) << bare.sql;
  EXPECT_EQ(bare.params, std::vector<std::string>{"100"});
  // Empty dates add nothing; a "|" typed by the user is bound, never numbered.
  auto piped = core::messages_search_statement(core::SearchQuery{.sender = "a|b", .date_from = "", .date_to = ""});
  // The sender takes ?1 and ?2, so the limit lands on ?3; an empty date that still took a number
  // would shift it.
  EXPECT_TRUE(piped.sql.ends_with("LIKE ?2) ORDER BY m.date DESC, m.rowid DESC LIMIT ?3")) << piped.sql;
  EXPECT_EQ(piped.params[0], "%a|b%");
}

namespace {

// Five messages in two accounts, with uids unique across both so that a uid alone identifies a
// result. Only 2 and 4 get a body, so the others are found through the left join with no body row.
class SearchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto row = [](std::uint32_t uid, const char* date, const char* subject, const char* name, const char* email, bool seen,
                  bool att) {
      MessageRow m = message(uid, date, subject);
      m.from_name = name;
      m.from_email = email;
      m.seen = seen;
      m.has_attachments = att;
      return m;
    };
    // Messages 1 and 2 lie one second either side of midnight to test the day limits. A full
    // timestamp sorts after its bare date, so "2025-01-31T23:59:59" passes an upper limit of
    // "2025-01-31" because just the first ten characters are compared.
    ASSERT_TRUE(core::messages_upsert(*store, "a", "INBOX",
                                      {row(1, "2025-01-31T23:59:59+00:00", "Žltá ponuka", "Ján Novák", "jan@example.test", false, false),
                                       row(2, "2025-02-01T00:00:00+00:00", "Straße", "Eva", "eva@posta.test", true, true),
                                       row(3, "2025-01-15T08:00:00+00:00", "50 rokov", "Peter", "peter@posta.test", true, false),
                                       row(4, "2024-12-31T10:00:00+00:00", "Iné", "Peter", "peter@posta.test", true, false)})
                    .has_value());
    // Another account and folder show that a search spans both. The subject has no accents, so
    // finding it with "žltá" needs the query folded as well as the column.
    ASSERT_TRUE(core::messages_upsert(*store, "b", "Archív",
                                      {row(5, "2025-01-20T12:00:00+00:00", "ZLTA", "Mária Šimková", "maria@firma.test", false, false)})
                    .has_value());
    // One body has text without HTML and the other HTML without text, so both COALESCE branches
    // meet a NULL.
    ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 2, std::nullopt, "Dobrý deň", "faktúra.pdf").has_value());
    ASSERT_TRUE(core::body_put(*store, "a", "INBOX", 4, "<p>žltý kvet</p>", std::nullopt, "").has_value());
  }

  // A failed search returns an empty list, which would satisfy the cases that expect nothing; the
  // EXPECT_TRUE is what makes it show. An ASSERT cannot be used in a function that returns a
  // value.
  std::vector<std::uint32_t> find(core::SearchQuery q) {
    auto r = core::messages_search(*store, q);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r ? uids_of(*r) : std::vector<std::uint32_t>{};
  }
};

using U = std::vector<std::uint32_t>;

}  // namespace

TEST_F(SearchTest, MatchesAcrossFieldsIgnoringCaseAndAccents) {
  struct Case {
    const char* name;
    core::SearchQuery q;
    U found;  // newest first
  };
  // The first case relies on the default limit being at least 5. "zlt" also reaches message 4,
  // whose HTML folds to "zlty", while "zlta" does not. "in_" becomes "%in_%" and matches "ine",
  // the folded subject of message 4. Designated initializers must keep the field order of
  // SearchQuery.
  std::vector<Case> cases = {
      {"nothing: everything, newest first", {}, {2, 1, 5, 3, 4}},
      {"plain", {.words = {"zlta"}}, {1, 5}},
      {"upper case with accents", {.words = {"ŽLTÁ"}}, {1, 5}},
      {"lower case with accents", {.words = {"žltá"}}, {1, 5}},
      {"sharp s", {.words = {"strasse"}}, {2}},
      {"body html", {.words = {"zlt"}}, {1, 5, 4}},
      {"body text", {.words = {"dobry"}}, {2}},
      {"both words, subject and attachment name", {.words = {"straße", "FAKTURA"}}, {2}},
      {"both words must match", {.words = {"zlta", "faktura"}}, {}},
      {"percent is a wildcard", {.words = {"50%"}}, {3}},
      {"underscore is a wildcard", {.words = {"in_"}}, {4}},
      {"blank words add nothing", {.words = {"  ", "\u00A0\u3000\u2028"}}, {2, 1, 5, 3, 4}},
      {"words are trimmed of Unicode white space", {.words = {"\u00A0\tstrasse\u2003"}}, {2}},
      {"sender name", {.sender = "novak"}, {1}},
      {"sender accents", {.sender = " ŠIMKOVÁ "}, {5}},
      {"sender address", {.sender = "posta.test"}, {2, 3, 4}},
      {"sender only in name or address", {.sender = "ponuka"}, {}},
      {"blank sender", {.sender = "   "}, {2, 1, 5, 3, 4}},
      {"date from includes the day", {.date_from = "2025-01-31"}, {2, 1}},
      {"date to includes the day", {.date_to = "2025-01-31"}, {1, 5, 3, 4}},
      {"date range", {.date_from = "2025-01-15", .date_to = "2025-01-20"}, {5, 3}},
      {"unread", {.unread_only = true}, {1, 5}},
      {"attachments", {.with_attachments = true}, {2}},
      {"limit", {.limit = 2}, {2, 1}},
      {"quotes and bars are only text", {.sender = "x' OR 1=1 --", .words = {"a|b"}}, {}},
  };
  // Vectors are compared element by element, so a wrong order fails just as a wrong set does.
  for (const auto& c : cases) EXPECT_EQ(find(c.q), c.found) << c.name;
}
