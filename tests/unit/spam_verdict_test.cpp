// The spam verdict of a fetched message: the known-sender look-up against a real store, and the
// score over a parsed message with the threshold from the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelinar/core/mime.hpp"
#include "pelinar/core/spam_verdict.hpp"
#include "pelinar/core/store.hpp"
#include "test_support.hpp"

using namespace pelinar::core;

namespace {

using Reasons = std::vector<std::string>;

const std::string kDmarc = "Doména odosielateľa správu neoverila (DMARC)";
const std::string kSoftfail = "Server odosielateľa je pre doménu len „trpený“ (SPF softfail)";
const std::string kShortener = "Odkaz cez skracovač adries (skutočný cieľ je skrytý)";
const std::string kCredentials = "Žiada prihlásenie, heslo alebo platobné údaje a obsahuje odkaz";
const std::string kKnown = "Známy odosielateľ (písali ste mu alebo je v kontaktoch) \u22124";

// ---------------------------------------------------------------- known sender

TEST(SpamKnownSender, WrittenAddressesAndContacts) {
  pelinar::test::TempDir dir;
  auto store = store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(store) << store.error().display();
  Store& s = **store;
  ASSERT_TRUE(pisane_adresy_add(s, {"Jana@Firma.sk"}, "odoslane"));
  ContactInput c;
  c.id = "1";
  c.name = "Peter";
  c.email = "Peter@Kontakt.SK";
  ASSERT_TRUE(contacts_replace_source(s, "pelinar", {c}));

  const std::pair<const char*, bool> cases[] = {
      {"jana@firma.sk", true},  {"  JANA@FIRMA.SK ", true}, {"peter@kontakt.sk", true},
      {"PETER@kontakt.sk", true}, {"iny@firma.sk", false},  {"jana", false},
      {"", false},
  };
  for (auto [address, known] : cases) EXPECT_EQ(is_known_sender(s, address), known) << address;
}

// The verdict of a parsed message: its authentication results, attachments and body reach the
// score, the sender is looked up, and the threshold comes from the setting.
TEST(SpamVerdictOfMessage, ParsedMessageAndStore) {
  pelinar::test::TempDir dir;
  auto store = store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(store);
  const std::string raw =
      "Authentication-Results: mx.example.net; spf=softfail smtp.mailfrom=zlo.test; dkim=none; dmarc=fail\r\n"
      "From: Banka <podpora@zlo.test>\r\n"
      "Reply-To: vyber@ine.test\r\n"
      "Subject: =?UTF-8?Q?Overte_svoj_=C3=BA=C4=8Det?=\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
      "\r\n"
      "--b\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "\r\n"
      "<p>Prihl\xC3\xA1ste sa na <a href=\"https://bit.ly/x\">www.banka.sk</a></p>\r\n"
      "--b\r\n"
      "Content-Type: application/octet-stream; name=\"vypis.pdf.exe\"\r\n"
      "Content-Disposition: attachment; filename=\"vypis.pdf.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "TVo=\r\n"
      "--b--\r\n";
  const ParsedMessage m = verify_sender(raw, 7);
  const Reasons all = {kDmarc,
                       kSoftfail,
                       "Odpoveď by odišla na inú doménu (ine.test)",
                       "Nebezpečný typ prílohy (vypis.pdf.exe)",
                       kShortener,
                       "Text odkazu ukazuje inú adresu, než kam naozaj vedie (bit.ly)",
                       kCredentials};
  auto v = spam_verdict(**store, 1, "Banka", "podpora@zlo.test", m);
  EXPECT_EQ(v.dovody, all);
  EXPECT_EQ(v.skore, 4 + 1 + 2 + 5 + 2 + 3 + 3);
  EXPECT_EQ(v.prah, 5u);  // 1 is outside 2..20

  ASSERT_TRUE(pisane_adresy_add(**store, {"podpora@zlo.test"}, "odoslane"));
  auto known = spam_verdict(**store, 3, "Banka", " PODPORA@zlo.test ", m);
  Reasons with_known = all;
  with_known.push_back(kKnown);
  EXPECT_EQ(known.dovody, with_known);
  EXPECT_EQ(known.skore, v.skore - 4);
  EXPECT_EQ(known.prah, 3u);
}

TEST(SpamKnownSender, LowerCaseOfSqliteIsAsciiOnly) {
  // The contact look-up compares with SQLite's lower(), which folds ASCII only: a contact
  // stored with a capital accented letter is not found by its lower-case form.
  pelinar::test::TempDir dir;
  auto store = store_open(dir.path() / "pelinar.sqlite");
  ASSERT_TRUE(store);
  ContactInput c;
  c.id = "1";
  c.email = "ŠTEFAN@firma.sk";
  ASSERT_TRUE(contacts_replace_source(**store, "pelinar", {c}));
  EXPECT_FALSE(is_known_sender(**store, "štefan@firma.sk"));
}

TEST(SpamKnownSender, MissingTablesCountAsUnknown) {
  pelinar::test::TempDir dir;
  auto conn = sql::Connection::open((dir.path() / "prazdna.sqlite").string());
  ASSERT_TRUE(conn);
  Store s(std::move(*conn));
  EXPECT_FALSE(is_known_sender(s, "a@b.sk"));  // no contacts table: the look-up fails
}

}  // namespace
