// A payload of the profile synchronisation: the settings document and the account list read
// from its bytes, and the accounts taken over into the store.
#include <gtest/gtest.h>

#include "pelinar/core/sync_payload.hpp"
#include "store_test_util.hpp"

using namespace pelinar::core;
namespace json = pelinar::core::json;

namespace {

// Left without its closing brace so that account() can append fields to it. It has no auth, which
// lets the tests see the default, and it is 270 bytes long, a number the expected error columns
// rest on.
const char* const kAccount =
    R"({"id":"id-1","name":"Jana","email":"jana@example.test","imap_host":"imap.example.test","imap_port":993,)"
    R"("imap_security":"tls","smtp_host":"smtp.example.test","smtp_port":587,"smtp_security":"starttls",)"
    R"("username":"jana","color":"#C4362C","created_at":"2026-01-01 10:00:00")";

// The text before the accounts value is 36 characters long, so that value starts at column 37. A
// change to this prefix moves the columns expected in the errors built with it.
std::string payload(const std::string& accounts) { return R"({"profile":{"version":2},"accounts":)" + accounts + "}"; }
std::string account(const std::string& more) { return std::string(kAccount) + more + "}"; }

TEST(SyncPayload, ReadsTheDocumentAndTheAccounts) {
  // The first account carries a password, a field the reader passes over, and an explicit auth;
  // the second has neither and gets "heslo".
  auto b = blob_from_json(payload("[" + account(R"(,"password":"tajné","auth":"google")") + "," + account("") + "]"));
  ASSERT_TRUE(b) << b.error().message();
  Profile expected;
  expected.version = 2;
  EXPECT_EQ(b->profile, expected);
  ASSERT_EQ(b->accounts.size(), 2u);
  const Account& a = b->accounts[0];
  EXPECT_EQ(a.id, "id-1");
  EXPECT_EQ(a.imap_port, 993);
  EXPECT_EQ(a.imap_security, Security::Tls);
  EXPECT_EQ(a.smtp_security, Security::Starttls);
  EXPECT_EQ(a.created_at, "2026-01-01 10:00:00");
  EXPECT_EQ(a.auth, "google");
  EXPECT_EQ(b->accounts[1].auth, "heslo");
  // Looks for the part before the accented letter, so the password would be found even if the é
  // were written as an escape.
  EXPECT_EQ(blob_to_json(*b).find("tajn"), std::string::npos);  // the password is kept nowhere
}

TEST(SyncPayload, ArrayForms) {
  // Both structures read by position: the profile has one element and the account twelve, in the
  // field order of kAccount. The thirteenth, auth, is absent and becomes "heslo". A security value
  // may also be a map with the variant as its key, as the {"tls":null} here shows.
  auto b = blob_from_json(
      R"([[2],[["i","n","e@x","h",993,"tls","s",465,{"tls":null},"u","c","t"]]])");
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_EQ(b->accounts.size(), 1u);
  EXPECT_EQ(b->accounts[0].auth, "heslo");
  EXPECT_EQ(b->accounts[0].smtp_security, Security::Tls);
  EXPECT_EQ(b->accounts[0].color, "c");
  auto empty = blob_from_json(payload("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->accounts.empty());
}

struct ErrorCase {
  std::string text;
  const char* error;
};

class SyncPayloadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SyncPayloadErrors, ExactText) {
  auto b = blob_from_json(GetParam().text);
  ASSERT_FALSE(b) << GetParam().text;
  EXPECT_EQ(b.error().message(), GetParam().error) << GetParam().text;
}

// Columns mark where reading stopped. A repeated profile key is refused before its value is read:
// 25 characters up to the comma and 9 for the key give 34. For auth null, 37 up to the bracket,
// 270 of kAccount and 12 more give 319. A bad value ends the reading before missing fields are
// looked for, and when several are missing the first in field order is named.
INSTANTIATE_TEST_SUITE_P(
    Table, SyncPayloadErrors,
    ::testing::Values(
        ErrorCase{R"({"profile":{"version":2}})", "missing field `accounts` at line 1 column 25"},
        ErrorCase{R"({"profile":{},"accounts":[]})", "missing field `version` at line 1 column 13"},
        ErrorCase{R"({"profile":{"version":2},"profile":{"version":2},"accounts":[]})",
                  "duplicate field `profile` at line 1 column 34"},
        ErrorCase{R"([{"version":2}])", "invalid length 1, expected struct Blob with 2 elements at line 1 column 15"},
        ErrorCase{payload("null"), "invalid type: null, expected a sequence at line 1 column 40"},
        ErrorCase{payload("{}"), "invalid type: map, expected a sequence at line 1 column 36"},
        ErrorCase{payload("[5]"), "invalid type: integer `5`, expected struct Account at line 1 column 38"},
        ErrorCase{payload("[" + account(R"(,"auth":null)") + "]"),
                  "invalid type: null, expected a string at line 1 column 319"},
        ErrorCase{payload(R"([{"id":"i","email":"e","imap_host":"h"}])"), "missing field `name` at line 1 column 75"},
        ErrorCase{payload("[" + std::string(kAccount).substr(0, std::string(kAccount).find(",\"color\"")) +
                          R"(,"created_at":""}])"),
                  "missing field `color` at line 1 column 271"},
        ErrorCase{payload("[" + account(R"(,"imap_port":1)") + "]"), "duplicate field `imap_port` at line 1 column 319"},
        ErrorCase{payload(R"([{"imap_port":70000}])"), "invalid value: integer `70000`, expected u16 at line 1 column 55"},
        ErrorCase{payload(R"([{"imap_port":-1}])"), "invalid value: integer `-1`, expected u16 at line 1 column 52"},
        ErrorCase{payload(R"([{"imap_port":993.0}])"), "invalid type: floating point `993.0`, expected u16 at line 1 column 55"},
        ErrorCase{payload(R"([{"imap_port":"993"}])"), "invalid type: string \"993\", expected u16 at line 1 column 55"},
        ErrorCase{payload(R"([{"smtp_security":"STARTTLS"}])"),
                  "unknown variant `STARTTLS`, expected `tls` or `starttls` at line 1 column 64"},
        ErrorCase{payload(R"([{"smtp_security":"ssl"}])"),
                  "unknown variant `ssl`, expected `tls` or `starttls` at line 1 column 59"},
        ErrorCase{payload(R"([{"smtp_security":null}])"), "invalid type: null, expected string or map at line 1 column 58"},
        ErrorCase{payload(R"([["i","n","e","h",993,"tls","s",465,"tls","u","c"]])"),
                  "invalid length 11, expected struct Account with 13 elements at line 1 column 86"},
        ErrorCase{payload(R"([["i","n","e","h",993,"tls","s",465,"tls","u","c","t","heslo","x"]])"),
                  "trailing characters at line 1 column 99"},
        ErrorCase{"{\"profile\":{\"version\":2,\"default_account\":\"\xc3\x28\"},\"accounts\":[]}",
                  "invalid unicode code point at line 1 column 44"}));

class SyncPayloadStore : public pelinar::test::StoreTest {};

TEST_F(SyncPayloadStore, AccountsAreTakenOverByAddressWithoutPasswords) {
  auto stored = blob_from_json(payload("[" + account("") + "]"))->accounts[0];
  stored.email = "Jana@Example.test";
  ASSERT_TRUE(account_insert_or_ignore(*store, stored).has_value());
  // A second stored account whose address begins with a letter outside ASCII, to be met by
  // incoming[3].
  Account zana = stored;
  zana.id = "id-zana";
  zana.email = "ŽANA@example.test";
  ASSERT_TRUE(account_insert_or_ignore(*store, zana).has_value());

  // Copies of a valid stored account, so an incoming one differs from it just in the fields set
  // below.
  std::vector<Account> incoming(4, stored);
  incoming[0].id = "id-other";
  incoming[0].email = "jana@example.TEST";  // the same address in other letter case: not taken
  incoming[1].id = "id-new";
  incoming[1].email = "novy@example.test";
  incoming[1].auth = "google";
  incoming[1].created_at = "1999-01-01 00:00:00";
  incoming[2].id = "id-1";  // an id that exists keeps its row
  // The address is new, so the clash of ids alone keeps this account out; the changed name shows
  // whether the stored row was overwritten.
  incoming[2].email = "ina@example.test";
  incoming[2].name = "Iné meno";
  incoming[3].id = "id-zana2";
  // The case of Ž differs as well, so a comparison that folds ASCII letters alone would take this
  // account as a new one.
  incoming[3].email = "žana@EXAMPLE.test";
  ASSERT_TRUE(take_over_accounts(*store, incoming).has_value());

  auto all = accounts_all(*store);
  ASSERT_TRUE(all.has_value());
  // The two stored accounts and id-new; the other three incoming ones are dropped.
  ASSERT_EQ(all->size(), 3u);
  // Returns a pointer into the loaded list, valid while that list is unchanged, or nullptr for an
  // id that has no row.
  auto by_id = [&](const std::string& id) -> const Account* {
    for (const auto& a : *all)
      if (a.id == id) return &a;
    return nullptr;
  };
  ASSERT_NE(by_id("id-new"), nullptr);
  EXPECT_EQ(by_id("id-new")->auth, "google");
  EXPECT_NE(by_id("id-new")->created_at, "1999-01-01 00:00:00");
  EXPECT_EQ(by_id("id-1")->name, "Jana");
  EXPECT_EQ(by_id("id-1")->email, "Jana@Example.test");
  EXPECT_EQ(by_id("id-other"), nullptr);
  EXPECT_EQ(by_id("id-zana2"), nullptr);
}

}  // namespace
