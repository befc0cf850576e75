// The outbox, the contacts and the per-device tables on a real SQLite file.
#include <gtest/gtest.h>

#include <regex>

#include "store_test_util.hpp"

using namespace pelinar;
using test::StoreTest;

// ---------------------------------------------------------------- outbox

TEST_F(StoreTest, OutboxRowsKeepTheirDefaultsAndOrder) {
  // The row inserted first gets the later send time (March against February), so insertion order
  // and send order disagree and the listing below cannot pass by following ids.
  auto a = core::outbox_insert(*store, "acc", R"({"to":["x@y"]})", std::nullopt, "2026-03-01T09:00:00+00:00");
  auto b = core::outbox_insert(*store, "acc", "{}", "Odoslané", "2026-02-01T09:00:00+00:00");
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_LT(*a, *b);

  auto all = core::outbox_all(*store);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  // By send time, not by id.
  EXPECT_EQ((*all)[0].id, *b);
  EXPECT_EQ((*all)[1].id, *a);
  const auto& first = (*all)[1];
  EXPECT_EQ(first.sent_folder, std::nullopt);
  EXPECT_EQ((*all)[0].sent_folder, "Odoslané");
  // Status, error, pokusy and created_at were not given to outbox_insert, so these are the values
  // a new row starts with.
  EXPECT_EQ(first.status, "caka");
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.pokusy, 0);
  // Only the form is checked, since the value comes from the clock: a space between date and time
  // and no offset, unlike send_at, which comes back as it was passed in.
  EXPECT_TRUE(std::regex_match(first.created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << first.created_at;

  // Compared as one text, so the fields' names and order are fixed too. The message stays a string
  // with escaped quotes and is not nested as an object; a missing sent_folder is written as null.
  EXPECT_EQ(core::json::to_text(first),
            R"({"id":)" + std::to_string(*a) +
                R"(,"account_id":"acc","message":"{\"to\":[\"x@y\"]}","sent_folder":null,"send_at":"2026-03-01T09:00:00+00:00",)"
                R"("status":"caka","error":"","pokusy":0,"created_at":")" +
                first.created_at + R"("})");
}

TEST_F(StoreTest, OutboxIdsAreNeverReused) {
  auto a = core::outbox_insert(*store, "acc", "{}", std::nullopt, "2026-01-01T00:00:00+00:00");
  auto b = core::outbox_insert(*store, "acc", "{}", std::nullopt, "2026-01-01T00:00:00+00:00");
  // The deleted row has the highest id, the case where a plain SQLite rowid key would hand the
  // number out again: with ids 1 and 2, deleting 2 and inserting must give 3 or more.
  ASSERT_TRUE(core::outbox_delete(*store, *b).has_value());
  auto c = core::outbox_insert(*store, "acc", "{}", std::nullopt, "2026-01-01T00:00:00+00:00");
  EXPECT_GT(*c, *b);
  // The outer result says whether the query worked, the inner optional whether there is such a
  // row, so an unknown id is no error.
  EXPECT_EQ(core::outbox_find(*store, *b).value(), std::nullopt);
  EXPECT_TRUE(core::outbox_delete(*store, *b).has_value());  // gone already: no error
  auto found = core::outbox_find(*store, *a);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->id, *a);
}

// ---------------------------------------------------------------- contacts

namespace {

// Phone, company and position are the same in every contact made here, so a search text found in
// them matches all of these rows. Companies is raw JSON text, which lets tests store malformed
// values.
core::ContactInput contact(std::string id, std::string name, std::string email, std::string companies = "[]") {
  return {std::move(id), std::move(name), std::move(email), "+421 900 000 000", "Firma s.r.o.", "riaditeľ",
          std::move(companies)};
}

class ContactsTest : public StoreTest {
 protected:
  // Folds the table into one text such as "google/g1=Stará", sorted in the subquery so that
  // comparisons are stable. On an empty table group_concat gives NULL, which coalesce turns into
  // ''.
  std::string rows() {
    return scalar("SELECT coalesce(group_concat(source || '/' || id || '=' || name, ' '), '') FROM "
                  "(SELECT * FROM contacts ORDER BY source, id)");
  }
  std::vector<std::string> search(std::string_view q, std::uint32_t limit = 8, bool all = false) {
    // GoogleTest's fatal checks cannot be used in a function that returns a value, so a failed
    // search is reported here and then yields an empty list.
    auto r = core::contacts_search(*store, q, limit, all);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    std::vector<std::string> names;
    if (r)
      for (const auto& c : *r) names.push_back(c.name);
    return names;
  }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(ContactsTest, EachSourceReplacesOnlyItsOwnRows) {
  ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {contact("1", "Eva", "eva@z"), contact("2", "Ján", "jan@z")})
                  .has_value());
  // The same ids from another source are rows of their own.
  ASSERT_TRUE(core::contacts_replace_source(*store, "dav:abc", {contact("1", "Eva DAV", "eva@d")}).has_value());
  EXPECT_EQ(rows(), "dav:abc/1=Eva DAV zorvelo/1=Eva zorvelo/2=Ján");
  // Contact 1 is missing from the new list and must go, while the dav:abc row with the same id
  // stays.
  ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {contact("2", "Ján Nový", "jan@z")}).has_value());
  EXPECT_EQ(rows(), "dav:abc/1=Eva DAV zorvelo/2=Ján Nový");
  ASSERT_TRUE(core::contacts_replace_source(*store, "dav:abc", {}).has_value());
  EXPECT_EQ(rows(), "zorvelo/2=Ján Nový");
  EXPECT_EQ(core::contacts_total(*store).value(), 1u);

  // Replacing with the same list again renews updated_at.
  exec("UPDATE contacts SET updated_at = '2000-01-01 00:00:00'");
  // The planted old stamp makes a renewal visible at once; two fresh stamps could fall into the
  // same second and look equal.
  ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {contact("2", "Ján Nový", "jan@z")}).has_value());
  EXPECT_EQ(rows(), "zorvelo/2=Ján Nový");
  EXPECT_NE(scalar("SELECT updated_at FROM contacts"), "2000-01-01 00:00:00");
}

TEST_F(ContactsTest, FailedReplacementLeavesTheTableAsItWas) {
  ASSERT_TRUE(core::contacts_replace_source(*store, "google", {contact("g1", "Stará", "s@g")}).has_value());
  // The trigger lets n1 and n2 through and aborts at n3. RAISE(ABORT) undoes only the statement
  // that hit it, so earlier statements of the replacement come undone only if they share one
  // transaction with it.
  exec("CREATE TRIGGER fail_third BEFORE INSERT ON contacts WHEN NEW.id = 'n3' BEGIN SELECT RAISE(ABORT, 'nie'); END");
  auto r = core::contacts_replace_source(*store, "google",
                                         {contact("n1", "A", "a@g"), contact("n2", "B", "b@g"), contact("n3", "C", "c@g")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "databáza: nie");
  EXPECT_EQ(rows(), "google/g1=Stará");
}

TEST_F(ContactsTest, SearchMatchesLikeSqlite) {
  ASSERT_TRUE(core::contacts_replace_source(
                  *store, "zorvelo",
                  {contact("1", "eva", "eva@example.test"), contact("2", "Éva", "eva2@example.test"),
                   contact("3", "Bez adresy", ""), contact("4", "Adam", "adam@example.test", R"(["Alfa a.s.", "Beta"])"),
                   contact("5", "Zlý JSON", "z@example.test", "[nie je json"), contact("6", "Zoe", "zoe@example.test")})
                  .has_value());
  struct Case {
    const char* q;
    std::uint32_t limit;
    bool all;
    Names found;
  };
  // Byte order puts capitals first, then "eva", then "Éva", whose first byte is above ASCII. "EVA"
  // finds "eva" because LIKE folds ASCII letters. "_" finds all six contacts though none holds an
  // underscore, since LIKE reads it as any one character. "900 000" is in every phone number, so
  // limit 1 leaves Adam, the first by name.
  for (const auto& c : {
           Case{"", 8, false, {"Adam", "Zlý JSON", "Zoe", "eva", "Éva"}},  // by name, byte order
           Case{"  ", 8, true, {"Adam", "Bez adresy", "Zlý JSON", "Zoe", "eva", "Éva"}},
           Case{" ", 2, false, {"Adam", "Zlý JSON"}},
           Case{"", 0, true, {}},
           Case{"EVA", 8, false, {"eva", "Éva"}},  // Éva matched through its e-mail address
           Case{"Éva", 8, false, {"Éva"}},
           Case{"éva", 8, false, {}},  // accented letters match only themselves, case included
           Case{"_", 8, true, {"Adam", "Bez adresy", "Zlý JSON", "Zoe", "eva", "Éva"}},
           Case{"Beta", 8, false, {"Adam"}},  // the second company
           Case{"\"Alfa", 8, false, {"Adam"}},  // companies are matched as their JSON text
           Case{"900 000", 1, false, {"Adam"}},
       }) {
    EXPECT_EQ(search(c.q, c.limit, c.all), c.found) << "'" << c.q << "' " << c.limit << " " << c.all;
  }
  auto adam = core::contacts_search(*store, "Beta", 8, false);
  ASSERT_TRUE(adam.has_value() && adam->size() == 1);
  EXPECT_EQ(core::json::to_text((*adam)[0]),
            R"({"id":"4","source":"zorvelo","name":"Adam","email":"adam@example.test","phone":"+421 900 000 000",)"
            R"("company":"Firma s.r.o.","position":"riaditeľ","companies":["Alfa a.s.","Beta"]})");
  // Contact 5 is found by its name; its unreadable companies text neither fails the search nor
  // hides the row.
  auto bad = core::contacts_search(*store, "JSON", 8, false);
  ASSERT_TRUE(bad.has_value() && bad->size() == 1);
  EXPECT_TRUE((*bad)[0].companies.empty());
}

TEST_F(ContactsTest, CompaniesTextsThatAreNotAnArrayOfTextsReadEmpty) {
  struct Case {
    const char* companies;
    std::vector<std::string> list;
  };
  // Blanks around the array are accepted. One element that is not a text voids the whole list:
  // ["A",1] gives nothing, not "A". Text after the closing bracket does the same.
  for (const auto& c : {Case{R"(["A","B"])", {"A", "B"}}, Case{R"(  ["A"]  )", {"A"}}, Case{"[]", {}},
                        Case{R"(["A",1])", {}}, Case{R"({"a":"b"})", {}}, Case{R"(["A"] x)", {}}, Case{"", {}},
                        Case{"\"A\"", {}}}) {
    exec("DELETE FROM contacts");
    ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {contact("1", "X", "x@y", c.companies)}).has_value());
    auto r = core::contacts_search(*store, "X", 8, false);
    ASSERT_TRUE(r.has_value() && r->size() == 1) << c.companies;
    EXPECT_EQ((*r)[0].companies, c.list) << c.companies;
  }
}

TEST_F(ContactsTest, SourceCounts) {
  ASSERT_TRUE(core::contacts_replace_source(*store, "zorvelo", {contact("1", "A", "a@x"), contact("2", "B", "b@x")}).has_value());
  ASSERT_TRUE(core::contacts_replace_source(*store, "google", {contact("1", "C", "c@x")}).has_value());
  auto counts = store->with([](core::sql::Connection& c) {
    return c.query("SELECT source, COUNT(*) FROM contacts GROUP BY source ORDER BY source", core::read_source_count_row);
  });
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::uint32_t>>{{"google", 1}, {"zorvelo", 2}}));
}

// ---------------------------------------------------------------- device settings, written addresses

TEST_F(StoreTest, DeviceSettings) {
  // A key that was not set gives nullopt, whereas a stored empty text is returned as "", so
  // callers can tell the two apart.
  EXPECT_EQ(core::device_setting_get(*store, "sync").value(), std::nullopt);
  ASSERT_TRUE(core::device_setting_set(*store, "sync", "").has_value());
  EXPECT_EQ(core::device_setting_get(*store, "sync").value(), "");
  ASSERT_TRUE(core::device_setting_set(*store, "sync", R"({"url":"https://x"})").has_value());
  ASSERT_TRUE(core::device_setting_set(*store, "device_id", "d-1").has_value());
  EXPECT_EQ(core::device_setting_get(*store, "sync").value(), R"({"url":"https://x"})");
  EXPECT_EQ(core::device_setting_get(*store, "device_id").value(), "d-1");
  // Three writes to two keys leave two rows: the second write to "sync" replaced the first.
  EXPECT_EQ(scalar("SELECT count(*) FROM device_settings"), "2");
}

TEST_F(StoreTest, WrittenAddressesAreNormalisedAndKeepTheirFirstSource) {
  // 249 letters and the five characters of "@x.sk" make 254, which is still accepted; the variant
  // with one more letter is dropped.
  const std::string long_local(254 - std::string("@x.sk").size(), 'a');
  ASSERT_TRUE(core::pisane_adresy_add(*store,
                                      {"  Eva.Novak@Example.TEST \u00A0", "bez-zavinaca", "", "   ", long_local + "@x.sk",
                                       long_local + "a@x.sk", "\u0130ZMIR@x.tr", "ΣΟΦΙΑΣ@x.gr"},
                                      "odoslane")
                  .has_value());
  // Four of the eight texts are stored; those without "@", empty, blank or too long are skipped
  // without an error. Trimming covers the no-break space. Lower-casing follows Unicode: U+0130
  // becomes i plus a combining dot, and a capital sigma ending a word becomes ς.
  EXPECT_EQ(scalar("SELECT group_concat(email || ':' || zdroj, ' ') FROM (SELECT * FROM pisane_adresy ORDER BY email)"),
            long_local + "@x.sk:odoslane eva.novak@example.test:odoslane i\u0307zmir@x.tr:odoslane "
                         "σοφιας@x.gr:odoslane");
  exec("UPDATE pisane_adresy SET kedy = '2000-01-01 00:00:00'");
  // The first address is known already in another letter case: it gets a new kedy but keeps its
  // old zdroj. A new address given twice in one call is no error.
  ASSERT_TRUE(core::pisane_adresy_add(*store, {"EVA.NOVAK@example.test", "nova@x.sk", "nova@x.sk"}, "pelinar").has_value());
  EXPECT_EQ(scalar("SELECT zdroj FROM pisane_adresy WHERE email='eva.novak@example.test'"), "odoslane");
  EXPECT_NE(scalar("SELECT kedy FROM pisane_adresy WHERE email='eva.novak@example.test'"), "2000-01-01 00:00:00");
  EXPECT_EQ(scalar("SELECT kedy FROM pisane_adresy WHERE email LIKE 'i%'"), "2000-01-01 00:00:00");
  EXPECT_EQ(scalar("SELECT zdroj FROM pisane_adresy WHERE email='nova@x.sk'"), "pelinar");
}

TEST_F(StoreTest, WrittenAddressesAreAllOrNothing) {
  ASSERT_TRUE(core::pisane_adresy_add(*store, {}, "pelinar").has_value());
  // a@x comes before the failing b@x, so the count of 0 below shows that its insert was undone as
  // well.
  exec("CREATE TRIGGER fail_second BEFORE INSERT ON pisane_adresy WHEN NEW.email = 'b@x' BEGIN SELECT RAISE(ABORT, 'nie'); END");
  auto r = core::pisane_adresy_add(*store, {"a@x", "b@x", "c@x"}, "pelinar");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "databáza: nie");
  EXPECT_EQ(scalar("SELECT count(*) FROM pisane_adresy"), "0");
}
