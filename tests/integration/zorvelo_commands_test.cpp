// The companion commands through the dispatcher, against the companion stand-in behind
// post-quantum TLS (tests/peers/zorvelo_standin.py: it checks every request's method, path,
// query, headers and body, and records them) and against Dovecot for the account import.
// Every test has a tenant of its own on the stand-in.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_harness.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/sync_config.hpp"
#include "pelinar/core/vault.hpp"
#include "zorvelo_standin.hpp"

using namespace pelinar;
using core::json::Value;

namespace {

class ZorveloCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("ZORVELO_URL");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
    s = std::make_unique<test::ZorveloStandin>();
  }
  void TearDown() override {
    if (s) {
      // Gives each test a check on the form of its requests, even where the test itself does not
      // look at them.
      EXPECT_EQ(s->violations(), "");
    }
  }

  // Parses the answer for comparison by member. A failed call is recorded and gives a null value,
  // so the test goes on.
  Value json(const std::string& name, const std::string& args = "{}") {
    auto a = h.call(name, args);
    EXPECT_TRUE(a.has_value()) << name << ": " << (a ? "" : a.error());
    if (!a) return Value();
    auto v = core::json::parse(*a);
    return v ? *v : Value();
  }
  // Expects a failure and returns its text; an unexpected answer is recorded and printed, and
  // gives an empty string.
  std::string error(const std::string& name, const std::string& args = "{}") {
    auto a = h.call(name, args);
    EXPECT_FALSE(a.has_value()) << name << " answered " << (a ? *a : "");
    return a ? std::string() : a.error();
  }
  Value profile() { return json("get_profile"); }
  // Sends the document whole, so callers start from profile(), change their copy and pass it back;
  // a document built from nothing would not carry the pairing.
  void set_profile(const Value& p) { json("set_profile", Value{{"profile", p}}.dump()); }

  Value pair(const std::string& url, const std::string& kod = "ABCD1234") {
    return json("zorvelo_sparovat", Value{{"url", url}, {"kod", kod}, {"zariadenie", "Testovací počítač"}}.dump());
  }
  // Gives nullopt when no value can be read. The value is copied into a string because the object
  // that the view points into ends with this function.
  std::optional<std::string> vault(const std::string& key) {
    auto v = core::Vault::process().get(key);
    if (!v) return std::nullopt;
    return std::string(v->view());
  }

  test::CommandHarness h;
  // Held by pointer so that SetUp can build it late. Being declared after h, it is destroyed
  // before h.
  std::unique_ptr<test::ZorveloStandin> s;
};

// Pairs three times: fresh, over an existing pairing, and after unpairing. The second keeps the
// user's choices, the third starts from the defaults.
TEST_F(ZorveloCommands, PairingFirstAgainAndAfterUnpairing) {
  // Started before the first pairing and read at the end, so the search for tokens covers the
  // output of the whole test.
  testing::internal::CaptureStderr();
  const std::string base = s->base();
  // The address is typed with spaces around it and two slashes at the end; it is stored, and used
  // in the vault key, without them.
  Value p = pair(" " + base + "// ");
  Value z = p["zorvelo"];
  EXPECT_EQ(z["url"], base);
  EXPECT_EQ(z["nazov"], "Zorvelo Test");
  EXPECT_EQ(z["pouzivatel"], "jana@example.test");
  // The defaults of a fresh pairing: no company limit, mail off, no mailboxes chosen, Google
  // contacts and the companion's use both on.
  EXPECT_EQ(z["firmy"], Value::array());
  EXPECT_EQ(z["posta"], false);
  EXPECT_EQ(z["posta_ucty"], Value::array());
  EXPECT_EQ(z["google_kontakty"], true);
  EXPECT_EQ(z["pouzivam"], true);
  EXPECT_TRUE(z["sparovane_at"].get<std::string>().ends_with("+00:00")) << z["sparovane_at"];
  // The token is filed under the typed base, and so is the address the Google tokens fall back on.
  const std::string token = s->state()["issued"][0];
  EXPECT_EQ(vault("zorvelo:" + base), token);
  EXPECT_EQ(vault("zorvelo_url"), base);
  auto pairing = s->requests_to("/api/pelinar/parovanie");
  // Asserted before indexing, and it also shows that one pairing sends one request.
  ASSERT_EQ(pairing.size(), 1u);
  EXPECT_EQ(pairing[0].body, R"({"kod":"ABCD1234","zariadenie":"Testovací počítač"})");
  // No token exists yet at this point, so the request must go out without an Authorization header.
  EXPECT_FALSE(pairing[0].authorization);

  // The user's four choices survive a pairing over the pairing.
  Value doc = profile();
  // The four values differ from the defaults, as otherwise a reset would look the same as a choice
  // that survived.
  doc["zorvelo"]["firmy"] = {3, 5};
  doc["zorvelo"]["posta"] = true;
  doc["zorvelo"]["posta_ucty"] = {9};
  doc["zorvelo"]["google_kontakty"] = false;
  set_profile(doc);
  // The server now gives another name and also another address for itself. The name is taken over,
  // while the address stays the one the user typed, because the token is filed under it.
  s->put({{"instancia", {{"url", "https://iny.example.test"}, {"nazov", "Zorvelo 2"}, {"verzia", "2.131.0"}}}});
  z = pair(base)["zorvelo"];
  EXPECT_EQ(z["nazov"], "Zorvelo 2");
  EXPECT_EQ(z["url"], base);
  EXPECT_EQ(z["firmy"], Value({3, 5}));
  EXPECT_EQ(z["posta"], true);
  EXPECT_EQ(z["posta_ucty"], Value({9}));
  EXPECT_EQ(z["google_kontakty"], false);
  // The second token replaces the first under the same key.
  EXPECT_EQ(vault("zorvelo:" + base), s->state()["issued"][1]);

  // Unpairing forgets the token here only; the server is not asked.
  auto before = s->requests().size();
  z = json("zorvelo_odpojit")["zorvelo"];
  EXPECT_EQ(s->requests().size(), before);
  // The unpaired state is not the same as the defaults of a fresh pairing: google_kontakty and
  // pouzivam are false here, but true after pairing.
  EXPECT_EQ(z, Value({{"url", ""}, {"nazov", ""}, {"pouzivatel", ""}, {"sparovane_at", ""}, {"firmy", Value::array()},
                      {"posta", false}, {"posta_ucty", Value::array()}, {"google_kontakty", false}, {"pouzivam", false}}));
  EXPECT_FALSE(vault("zorvelo:" + base));
  EXPECT_EQ(profile()["zorvelo"]["google_kontakty"], false);

  // After unpairing the choices start from their defaults again.
  z = pair(base)["zorvelo"];
  // The earlier {3, 5} does not come back, as unpairing emptied the list in the document and there
  // was nothing left to keep.
  EXPECT_EQ(z["firmy"], Value::array());
  EXPECT_EQ(z["posta"], false);
  EXPECT_EQ(z["google_kontakty"], true);

  // The token never reaches the document, an answer or standard error. (The stand-in's state is a
  // copy: held here, so that the loops do not walk a temporary.)
  const Value issued = s->state()["issued"];
  for (const auto& t : issued) {
    EXPECT_EQ(profile().dump().find(t.get<std::string>()), std::string::npos);
    // text returns the answer or the error as one string, so the token is looked for whichever way
    // the call ends.
    EXPECT_EQ(h.text("zorvelo_stav", "{}").find(t.get<std::string>()), std::string::npos);
  }
  std::string err = testing::internal::GetCapturedStderr();
  for (const auto& t : issued) EXPECT_EQ(err.find(t.get<std::string>()), std::string::npos);
}

// Whatever goes wrong while pairing, neither the token nor the address may be left behind, or the
// device would look half paired.
TEST_F(ZorveloCommands, PairingFailuresStoreNothing) {
  const std::string base = s->base();
  struct Case {
    const char* name;
    std::string url, kod;
    Value knob;
    std::string text;  // the error, or its beginning when it ends with "…"
  } cases[] = {
      {"wrong_code", base, "ZZZZ0000", nullptr, "Zorvelo 400: Neplatný alebo expirovaný kód"},
      {"plain_http", "http://zorvelo.example.test", "ABCD1234", nullptr, "adresa Zorvela musí začínať https://"},
      {"answer_without_user_id", base, "ABCD1234",
       {{"status", 200},
        {"body", R"({"token":"t","instancia":{"url":"u","nazov":"n","verzia":"v"},"pouzivatel":{"meno":"m","email":"e"}})"}},
       "Failed to read JSON: missing field `id` at line 1 column 99"},
      {"answer_not_json", base, "ABCD1234", {{"status", 200}, {"body", "<html>"}},
       "Failed to read JSON: expected value at line 1 column 1"},
      {"server_error", base, "ABCD1234", {{"status", 503}, {"body", R"({"message":"Údržba"})"}}, "Zorvelo 503: Údržba"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.knob.is_null()) s->knob("parovanie", c.knob);
    else s->no_knobs();
    // The text is compared whole in each row. Unlike later commands, pairing reports an unreadable
    // answer without the "odpoveď Zorvela: " prefix; column 99 is the closing brace of the
    // pouzivatel object, where the missing id is noticed.
    EXPECT_EQ(error("zorvelo_sparovat", Value{{"url", c.url}, {"kod", c.kod}, {"zariadenie", "x"}}.dump()), c.text);
    EXPECT_FALSE(vault("zorvelo:" + base));
    EXPECT_EQ(profile()["zorvelo"]["url"], "");
  }
  // Checked once after the loop, since one failed pairing that wrote it would leave it there.
  EXPECT_FALSE(vault("zorvelo_url"));
}

// Tries three fronts whose TLS the client must turn down; each gives the error of an unreachable
// server and leaves the profile without an address.
TEST_F(ZorveloCommands, TlsThatIsNotPostQuantumIsRefused) {
  for (const char* front : {"ZORVELO_X25519_URL", "ZORVELO_TLS12_URL", "ZORVELO_OTHER_HOST_URL"}) {
    SCOPED_TRACE(front);
    std::string e = error("zorvelo_sparovat", Value{{"url", s->base(front)}, {"kod", "ABCD1234"}, {"zariadenie", "x"}}.dump());
    EXPECT_TRUE(e.starts_with("Zorvelo nedostupné: ")) << e;
    EXPECT_EQ(profile()["zorvelo"]["url"], "");
  }
  // The connection fails before any HTTP is sent, so the pairing code has not left the device.
  EXPECT_TRUE(s->requests().empty());
}

TEST_F(ZorveloCommands, UnpairingRemovesOnlyCompanionSignatures) {
  Value doc = profile();
  doc["signatures"] = Value::array();
  // What counts is a source beginning with "zorvelo:", in that exact case. So b and d go, the
  // latter with nothing after the colon, while c lacks the colon, e has a capital letter, and the
  // fourth has the prefix in its id alone.
  for (auto [id, source] : std::vector<std::pair<std::string, std::string>>{
           {"a", ""}, {"b", "zorvelo:1"}, {"c", "zorvelo"}, {"zorvelo:2", ""}, {"d", "zorvelo:"}, {"e", "Zorvelo:3"}})
    doc["signatures"].push_back({{"id", id}, {"name", id}, {"source", source}, {"html", "<p>x</p>"}});
  set_profile(doc);
  // Not paired: no token to remove, still the member is reset and the companion signatures go.
  Value p = json("zorvelo_odpojit");
  std::vector<std::string> left;
  for (const auto& sig : p["signatures"]) left.push_back(sig["id"]);
  // The remaining signatures also keep their order.
  EXPECT_EQ(left, (std::vector<std::string>{"a", "c", "zorvelo:2", "e"}));
}

// Switching on without a pairing sets just the flag. Switching off unpairs the device and deletes
// the companion's contacts as well.
TEST_F(ZorveloCommands, UseSwitch) {
  Value p = json("zorvelo_pouzivam", R"({"zapnut":true})");
  EXPECT_EQ(p["zorvelo"]["url"], "");
  EXPECT_EQ(p["zorvelo"]["pouzivam"], true);

  const std::string base = s->base();
  pair(base);
  auto contact = [](std::string id) { return core::ContactInput{std::move(id), "Meno", "m@example.test"}; };
  // Contacts of two sources are stored so that a deletion reaching beyond the companion's own rows
  // would show in the counts below.
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "zorvelo", {contact("z1"), contact("z2")}));
  ASSERT_TRUE(core::contacts_replace_source(h.store(), "google", {contact("g1")}));
  p = json("zorvelo_pouzivam", R"({"zapnut":false})");
  EXPECT_EQ(p["zorvelo"]["url"], "");
  EXPECT_EQ(p["zorvelo"]["pouzivam"], false);
  EXPECT_FALSE(vault("zorvelo:" + base));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM contacts WHERE source = 'zorvelo'"), "0");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM contacts WHERE source = 'google'"), "1");
  // A missing argument is refused and not read as false, which would unpair the device.
  EXPECT_EQ(error("zorvelo_pouzivam", "{}"), "invalid args `zapnut` for command `zorvelo_pouzivam`: command zorvelo_pouzivam missing required key zapnut");
}

// Covers the identity command: its answer, the wording of server errors, the limit on redirects,
// and the errors for a revoked or missing token.
TEST_F(ZorveloCommands, IdentityAndErrorTexts) {
  EXPECT_EQ(error("zorvelo_stav"), "adresa Zorvela musí začínať https://");
  EXPECT_TRUE(s->requests().empty());
  pair(s->base());

  // The first company comes without a name and is answered as "Firma #7", built from its id; the
  // second has an unknown member, which is dropped. A name sent as null is an error instead, as a
  // row below shows.
  s->put({{"firmy", {{{"id", 7}}, {{"id", 8}, {"nazov", "Acme"}, {"extra", true}}}}});
  Value ja = json("zorvelo_stav");
  EXPECT_EQ(ja.dump(), Value({{"pouzivatel", {{"id", 42}, {"meno", "Jana Testová"}, {"email", "jana@example.test"}}},
                              {"instancia", {{"url", "https://zorvelo.example.test"}, {"nazov", "Zorvelo Test"}, {"verzia", "2.130.0"}}},
                              {"firmy", {{{"id", 7}, {"nazov", "Firma #7"}}, {{"id", 8}, {"nazov", "Acme"}}}}})
                           .dump());

  // A page of 5000 characters, of which the error keeps the first 200: "<html>" and 194 times x.
  std::string html = "<html>" + std::string(4994, 'x');
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "čšť";
  // The expected text is 66 times 3 letters plus 2, so 200 characters. Each of these letters takes
  // two bytes in UTF-8, which makes 400 bytes: the limit counts characters and so cannot split a
  // letter.
  std::string cut_text;
  for (int i = 0; i < 66; ++i) cut_text += "čšť";
  cut_text += "čš";
  const std::string plain = s->plain_base() + "/api/pelinar/ja";
  struct Case {
    const char* name;
    // statusMessage wins over message. When it is present but null the whole body is shown, even
    // though message has a text, and a body that is a string or a list is shown as it came.
    Value knob;
    std::string text;
  } cases[] = {
      {"status_and_message", {{"status", 404}, {"body", R"({"statusMessage":"Nenájdené","message":"iné"})"}}, "Zorvelo 404: Nenájdené"},
      {"message_only", {{"status", 401}, {"body", R"({"message":"Token bol zrušený"})"}}, "Zorvelo 401: Token bol zrušený"},
      {"status_message_null", {{"status", 404}, {"body", R"({"statusMessage":null,"message":"iné"})"}},
       R"(Zorvelo 404: {"statusMessage":null,"message":"iné"})"},
      {"string_body", {{"status", 400}, {"body", R"("zlá požiadavka")"}}, R"(Zorvelo 400: "zlá požiadavka")"},
      {"list_body", {{"status", 400}, {"body", R"(["a",1])"}}, R"(Zorvelo 400: ["a",1])"},
      {"html_page", {{"status", 502}, {"body", html}, {"content_type", "text/html"}}, "Zorvelo 502: " + html.substr(0, 200)},
      {"long_diacritics", {{"status", 422}, {"body", Value({{"statusMessage", long_text}}).dump()}}, "Zorvelo 422: " + cut_text},
      {"empty_500", {{"status", 500}, {"body", ""}}, "Zorvelo 500: "},
      {"six_redirects", {{"redirects", 6}}, "Zorvelo nedostupné: príliš veľa presmerovaní (viac ako 5)"},
      {"redirect_to_http", {{"redirect_to", plain}}, "Zorvelo nedostupné: presmerovanie z https na nešifrované http: " + plain},
      {"company_name_null",
       {{"status", 200},
        {"body", R"({"pouzivatel":{"id":1,"meno":"m","email":"e"},"instancia":{"url":"u","nazov":"n","verzia":"v"},"firmy":[{"id":1,"nazov":null}]})"}},
       "odpoveď Zorvela: Failed to read JSON: invalid type: null, expected a string at line 1 column 124"},
      {"trailing_bytes",
       {{"status", 200}, {"body", R"({"pouzivatel":{"id":1,"meno":"m","email":"e"},"instancia":{"url":"u","nazov":"n","verzia":"v"}}])"}},
       "odpoveď Zorvela: Failed to read JSON: trailing characters at line 1 column 96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->knob("ja", c.knob);
    // In the row trailing_bytes the object ends at column 95 without any firmy and draws no
    // complaint; the error is the extra bracket at column 96.
    EXPECT_EQ(error("zorvelo_stav"), c.text);
  }
  // Five redirects are followed, without the token after the first.
  s->knob("ja", {{"redirects", 5}});
  EXPECT_EQ(json("zorvelo_stav")["pouzivatel"]["id"], 42);
  auto hops = s->requests_to("/api/pelinar/ja");
  // The first request and its five redirects make six entries, counted from the end because the
  // rows above have left requests in the list too.
  ASSERT_GE(hops.size(), 6u);
  // Size minus 6 is the first request, which carries the token; the five after it must not.
  EXPECT_TRUE(hops[hops.size() - 6].authorization);
  for (std::size_t i = hops.size() - 5; i < hops.size(); ++i) EXPECT_FALSE(hops[i].authorization) << i;
  // The redirect to plain http was never followed.
  for (const auto& r : s->requests()) EXPECT_NE(r.redirect_hop, std::optional<int>(0));

  // A token the server revoked: its own status text.
  s->no_knobs();
  s->put({{"revoked", s->state()["issued"]}});
  EXPECT_EQ(error("zorvelo_stav"), "Zorvelo 401: Token bol zrušený");
  // Without a token for the stored address nothing is sent.
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  // Counted just before the call, since this test has already sent many requests.
  auto n = s->requests().size();
  EXPECT_EQ(error("zorvelo_stav"), "Zorvelo nie je spárované na tomto zariadení");
  EXPECT_EQ(s->requests().size(), n);
}

// The whole request is limited to 20 seconds, however slowly the server answers.
TEST_F(ZorveloCommands, SlowServerEndsAfterTheTimeLimit) {
  pair(s->base());
  // The delay of 25 lies beyond the 20 second limit, so the client gives up first and the test
  // takes about as long as the limit.
  s->knob("ja", {{"delay", 25}});
  std::string e = error("zorvelo_stav");
  EXPECT_TRUE(e.starts_with("Zorvelo nedostupné: ")) << e;
  // The beginning of the text is the same for any failed connection, so this second check is what
  // ties the failure to the time limit.
  EXPECT_NE(e.find("timed out"), std::string::npos) << e;
}

// The overview matches the server's accounts with the local ones and says for each whether
// importing it would add it, update it or change nothing.
TEST_F(ZorveloCommands, OverviewPlansEachAccount) {
  pair(s->base() + "/");
  Value doc = profile();
  doc["zorvelo"]["url"] = s->base() + "/";  // the overview answers the stored text as it is
  set_profile(doc);
  std::string first = h.add_account(1993, "p", "test@example.test");
  s->put({{"prehlad",
           {{{"id", 1}, {"nazov", "Test"}, {"email", "TEST@example.test"}, {"imap_host", "localhost"}, {"smtp_host", "localhost"},
             {"stav", "ok"}, {"stav_at", "2026-12-01"}, {"poznamka", nullptr}, {"skupina", "g"}, {"username", "u"}, {"farba", "#fff"}},
            {{"id", 2}, {"nazov", "test"}, {"email", "test@example.test"}, {"imap_host", "localhost"}, {"smtp_host", "localhost"}},
            {{"id", 3}, {"nazov", "Test"}, {"email", "test@example.test"}, {"imap_host", "imap.example.test"}, {"smtp_host", "localhost"},
             {"stav", "chyba"}, {"poznamka", "IMAP: zlé heslo"}},
            {{"id", 4}, {"nazov", "Nová"}, {"email", "nova@example.test"}, {"imap_host", "i"}, {"smtp_host", "s"}}}}});
  Value o = json("zorvelo_ucty_prehlad");
  EXPECT_EQ(o["zorvelo_url"], s->base() + "/");
  EXPECT_EQ(o["pouzivatel"], "jana@example.test");
  std::vector<std::string> actions;
  for (const auto& row : o["plan"]) actions.push_back(row["akcia"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"rovnaky", "aktualizuje", "aktualizuje", "novy"}));
  // Keys in declaration order, as the front end reads them.
  std::string raw = h.text("zorvelo_ucty_prehlad", "{}");
  EXPECT_TRUE(raw.starts_with(R"({"zorvelo_url":)")) << raw;
  // Read as raw text, because the order of the keys is what is being checked. The missing stav is
  // answered as "" and the missing poznamka as null.
  EXPECT_NE(raw.find(R"({"id":4,"nazov":"Nová","email":"nova@example.test","imap_host":"i","smtp_host":"s","stav":"","poznamka":null,"akcia":"novy"})"),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find(R"(],"lokalne":[{"id":")"), std::string::npos) << raw;
  EXPECT_EQ(o["plan"][2]["poznamka"], "IMAP: zlé heslo");
  // Asserted before indexing; the local accounts are listed apart from the plan.
  ASSERT_EQ(o["lokalne"].size(), 1u);
  EXPECT_EQ(o["lokalne"][0]["id"], first);
  EXPECT_EQ(s->requests_to("/api/pelinar/ucty").back().query, "prehlad=1");

  // Without smtp_host the whole answer is refused, unlike the optional stav and poznamka above.
  s->knob("prehlad", {{"status", 200}, {"body", R"([{"id":1,"nazov":"n","email":"e","imap_host":"i"}])"}});
  std::string e = error("zorvelo_ucty_prehlad");
  EXPECT_TRUE(e.starts_with("odpoveď Zorvela: Failed to read JSON: missing field `smtp_host`")) << e;
}

// Checks the exact body of an export and the sentence built from the server's counts, then the
// order in which the command's own errors apply.
TEST_F(ZorveloCommands, ExportSendsTheBodyAsSpecified) {
  // Nothing is paired yet either, so this text shows that the check for accounts comes before the
  // check for a token.
  EXPECT_EQ(error("zorvelo_export_ucty"), "na tomto zariadení nie sú žiadne účty");
  pair(s->base());
  std::string a = h.add_account(993, "heslo-a", "Jana@Example.test");
  // An account with no password in the vault is still exported, with an empty heslo, and is named
  // in the answer.
  std::string b = h.add_account(993, "", "b@example.test");
  // An account signed in through Google is left out of the body. It is also not listed among those
  // without a password, although its password is empty.
  json("add_account", Value{{"input",
                             {{"name", "G"}, {"email", "g@gmail.com"}, {"imap_host", "imap.gmail.com"}, {"imap_port", 993},
                              {"smtp_host", "smtp.gmail.com"}, {"smtp_port", 465}, {"username", "g@gmail.com"}, {"password", ""},
                              {"auth", "google"}}}}
                           .dump());
  Value doc = profile();
  // The place in this array becomes poradie, 0 and 1, and a group without members is exported too.
  doc["groups"] = {{{"id", "g1"}, {"name", "Firma"}, {"color", "#111111"}}, {{"id", "g0"}, {"name", "Prázdna"}, {"color", ""}}};
  doc["account_groups"] = {{"jana@example.test", "g1"}};
  set_profile(doc);
  s->put({{"nahrat", {{"nove", 2}, {"upravene", 1}, {"preskocene", 0}}}});
  // A count of 0 skipped accounts is left out of the sentence. The last check of this sentence
  // shows the opposite: zero new and zero updated accounts are still named.
  EXPECT_EQ(json("zorvelo_export_ucty"),
            "Do Zorvela uložené: 2 nových, 1 upravených · bez hesla v trezore (Zorvelo si nechá staré): b@example.test");
  auto sent = s->requests_to("/api/pelinar/ucty-nahrat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content_type, "application/json");
  // Compared as text, so the ascending order of the keys is part of the check. An account outside
  // any group sends skupina as null.
  EXPECT_EQ(sent[0].body,
            R"({"skupiny":[{"farba":"#111111","kluc":"g1","nazov":"Firma","poradie":0},{"farba":"","kluc":"g0","nazov":"Prázdna","poradie":1}],)"
            R"("ucty":[{"email":"Jana@Example.test","farba":"#C4362C","heslo":"heslo-a","imap_host":"localhost","imap_port":993,)"
            R"("imap_security":"tls","nazov":"Test","skupina":"g1","smtp_host":"localhost","smtp_port":1,"smtp_security":"starttls",)"
            R"("username":"test"},{"email":"b@example.test","farba":"#C4362C","heslo":"","imap_host":"localhost","imap_port":993,)"
            R"("imap_security":"tls","nazov":"Test","skupina":null,"smtp_host":"localhost","smtp_port":1,"smtp_security":"starttls",)"
            R"("username":"test"}]})");
  (void)a;
  (void)b;

  s->put({{"nahrat", {{"nove", 0}, {"upravene", 0}, {"preskocene", 3}}}});
  EXPECT_EQ(json("zorvelo_export_ucty"),
            "Do Zorvela uložené: 0 nových, 0 upravených, 3 preskočených · bez hesla v trezore (Zorvelo si nechá staré): b@example.test");
  s->knob("ucty_nahrat", {{"status", 200}, {"body", R"({"nove":2,"upravene":1})"}});
  std::string e = error("zorvelo_export_ucty");
  EXPECT_TRUE(e.starts_with("odpoveď Zorvela: Failed to read JSON: missing field `preskocene`")) << e;
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  // Accounts exist by now, so the command gets as far as the missing token.
  EXPECT_EQ(error("zorvelo_export_ucty"), "Zorvelo nie je spárované");
}

// Imports signatures four times to show adding, an import that changes nothing, an update with a
// removal, and the removal of the rest; the user's own signature has to come through each of them.
TEST_F(ZorveloCommands, SignaturesAreCleanedMergedAndSavedOnlyOnChange) {
  pair(s->base());
  Value doc = profile();
  // The empty source marks it as the user's own, which is why the import leaves it alone.
  doc["signatures"] = {{{"id", "own"}, {"name", "Môj"}, {"source", ""}, {"html", "<p>ja</p>"}}};
  set_profile(doc);
  auto podpis = [](int id, std::string nazov, std::string firma, std::string html) {
    return Value{{"id", id}, {"slug", "s"}, {"sablona", "t"}, {"nazov", nazov}, {"firma", firma}, {"html", html}, {"url", "u"}};
  };
  // The first signature has a script, an event attribute and a javascript: link to be filtered
  // out. The second has a company of one space, the third has no company at all.
  s->put({{"podpisy",
           {podpis(1, "Jana", "Acme", R"html(<p onclick="x()">Ahoj<script>alert(1)</script><a href="javascript:x">a</a></p>)html"),
            podpis(2, "Druhý", " ", "<b>B</b>"), Value{{"id", 3}, {"slug", "s"}, {"sablona", "t"}, {"nazov", "Bez firmy"},
                                                         {"html", "<i>C</i>"}, {"url", "u"}}}}});
  Value p = json("zorvelo_import_podpisy");
  // The user's own signature plus the three imported ones.
  ASSERT_EQ(p["signatures"].size(), 4u);
  EXPECT_EQ(p["signatures"][0]["id"], "own");
  Value first = p["signatures"][1];
  EXPECT_EQ(first["source"], "zorvelo:1");
  EXPECT_EQ(first["name"], "Jana — Acme");
  std::string html = first["html"];
  EXPECT_EQ(html.find("script"), std::string::npos) << html;
  EXPECT_EQ(html.find("onclick"), std::string::npos) << html;
  EXPECT_EQ(html.find("javascript"), std::string::npos) << html;
  EXPECT_NE(html.find("Ahoj"), std::string::npos) << html;
  EXPECT_EQ(first["mobile_html"], "");
  EXPECT_EQ(first["default_for"], Value::array());
  // A company of one space still counts as a company, so the name is built from both parts and
  // ends in two spaces. Without a company the name stands alone.
  EXPECT_EQ(p["signatures"][2]["name"], "Druhý —  ");
  EXPECT_EQ(p["signatures"][3]["name"], "Bez firmy");
  std::set<std::string> ids;
  for (const auto& sig : p["signatures"]) ids.insert(sig["id"].get<std::string>());
  // Each imported signature gets an id of its own, which a set of the four ids proves.
  EXPECT_EQ(ids.size(), 4u);

  // The same answer again: nothing to save, the stamp stays.
  std::string stamp = p["updated_at"];
  // Saving would give the document a new stamp, so the same stamp shows that nothing was saved.
  EXPECT_EQ(json("zorvelo_import_podpisy")["updated_at"], stamp);

  // A default chosen by the user stays; a changed signature is refreshed in place; one the
  // server dropped goes.
  doc = profile();
  // Set on the signature with source zorvelo:1, the one whose html the server changes next.
  doc["signatures"][1]["default_for"] = {"acc-1"};
  set_profile(doc);
  s->put({{"podpisy", {podpis(1, "Jana", "Acme", "<p>Nový</p>"), podpis(3, "Bez firmy", "", "<i>C</i>")}}});
  p = json("zorvelo_import_podpisy");
  ASSERT_EQ(p["signatures"].size(), 3u);
  // The signature is recognised by its source, so it keeps its id and the default set on it while
  // its html is replaced.
  EXPECT_EQ(p["signatures"][1]["id"], first["id"]);
  EXPECT_EQ(p["signatures"][1]["html"], "<p>Nový</p>");
  EXPECT_EQ(p["signatures"][1]["default_for"], Value({"acc-1"}));
  EXPECT_EQ(p["signatures"][2]["source"], "zorvelo:3");

  // An empty list is a valid answer and removes the companion's signatures; it is not treated as a
  // failed fetch.
  s->put({{"podpisy", Value::array()}});
  p = json("zorvelo_import_podpisy");
  ASSERT_EQ(p["signatures"].size(), 1u);
  EXPECT_EQ(p["signatures"][0]["id"], "own");

  s->knob("podpisy", {{"status", 200}, {"body", R"([{"id":1,"sablona":"t","nazov":"n","html":"h","url":"u"}])"}});
  std::string e = error("zorvelo_import_podpisy");
  EXPECT_TRUE(e.starts_with("odpoveď Zorvela: Failed to read JSON: missing field `slug`")) << e;
}

// Lists the paired devices, then removes one under answers that do not confirm it was this device;
// none of those may touch local data.
TEST_F(ZorveloCommands, DevicesListedAndAnotherOneRemoved) {
  EXPECT_EQ(error("zorvelo_zariadenia"), "adresa Zorvela musí začínať https://");
  pair(s->base());
  // Pairing has already filed this device in the tenant's list, so the second one is added to it
  // and not put in its place.
  Value devices = s->state()["zariadenia"];
  devices.push_back({{"id", 7}, {"nazov", "Telefón"}, {"posledne_at", "2026-12-16 20:00:00"}});
  s->put({{"zariadenia", devices}});
  // For the second device the missing sparovane_at is answered as null and the missing toto as
  // false.
  EXPECT_EQ(h.text("zorvelo_zariadenia", "{}"),
            R"([{"id":100,"nazov":"Testovací počítač","sparovane_at":"2026-12-17 08:05:09","posledne_at":null,"toto":true},)"
            R"({"id":7,"nazov":"Telefón","sparovane_at":null,"posledne_at":"2026-12-16 20:00:00","toto":false}])");

  // Gives the wipe something to destroy, should one of the calls below set it off by mistake.
  std::string account = h.add_account(993, "heslo");
  Value before = profile();
  // Removing another device changes nothing here, whatever the wipe choice.
  EXPECT_EQ(json("zorvelo_zariadenie_zrusit", R"({"id":7,"vymazatUcty":true})"), before);
  EXPECT_EQ(s->requests_to("/api/pelinar/moje-zariadenia/7").size(), 1u);
  // Answers that do not say "this device" in the one way that counts.
  for (const char* body : {R"({"toto":"true"})", R"({"toto":1})", R"([{"toto":true}])", R"({"ok":true})", "true"}) {
    SCOPED_TRACE(body);
    s->knob("zariadenie_zrusit", {{"status", 200}, {"body", body}});
    // The id is this device's own and the wipe is asked for, yet nothing happens: the server's
    // answer decides, not the id.
    EXPECT_EQ(json("zorvelo_zariadenie_zrusit", R"({"id":100,"vymazatUcty":true})"), before);
  }
  EXPECT_EQ(json("list_accounts").size(), 1u);
  EXPECT_TRUE(vault(account));
  // An empty answer: the JSON reader's own text, although the server removed the device.
  s->knob("zariadenie_zrusit", {{"status", 200}, {"body", ""}});
  // The text has no "odpoveď Zorvela: " prefix here, unlike the error of the device list below.
  EXPECT_EQ(error("zorvelo_zariadenie_zrusit", R"({"id":100,"vymazatUcty":true})"),
            "Failed to read JSON: EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(profile(), before);

  s->knob("zariadenia", {{"status", 200}, {"body", R"([{"id":1,"posledne_at":null}])"}});
  std::string e = error("zorvelo_zariadenia");
  EXPECT_TRUE(e.starts_with("odpoveď Zorvela: Failed to read JSON: missing field `nazov`")) << e;

  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + s->base()));
  EXPECT_EQ(error("zorvelo_zariadenia"), "Zorvelo nie je spárované na tomto zariadení");
  // Listing and removing word the missing token differently.
  EXPECT_EQ(error("zorvelo_zariadenie_zrusit", R"({"id":7,"vymazatUcty":false})"), "Zorvelo nie je spárované");
}

// Removes this device twice: first with the wipe, which takes the accounts and what hangs on them,
// then without it, where the accounts and the sync stay.
TEST_F(ZorveloCommands, RemovingThisDeviceWithAndWithoutWipe) {
  const std::string base = s->base();
  pair(base);
  std::string a = h.add_account(993, "heslo-a", "a@example.test");
  std::string b = h.add_account(993, "heslo-b", "B@example.test");
  for (const auto& id : {a, b}) {
    // Rows are put straight into the tables, so the wipe has mail to delete without a mail server.
    h.exec("INSERT INTO messages (account_id, folder, uid, subject) VALUES ('" + id + "', 'INBOX', 1, 'x')");
    h.exec("INSERT INTO bodies (account_id, folder, uid, html) VALUES ('" + id + "', 'INBOX', 1, '<p>x</p>')");
  }
  ASSERT_TRUE(core::Vault::process().set(core::google_token_key(a), R"({"url":"","token":"t","exp":1})"));
  // The sync has two parts, the settings in the store and the password in the vault, and the wipe
  // has to remove both.
  ASSERT_TRUE(core::save_sync_config(h.store(), {"https://sync.example.test/", "jana@example.test", "Linux", "", ""}));
  ASSERT_TRUE(core::Vault::process().set(core::sync_vault_key("jana@example.test"), "tajné"));
  Value doc = profile();
  doc["groups"] = {{{"id", "g1"}, {"name", "Firma"}, {"color", "#111"}}};
  // The document now refers to the accounts by address here, and by id in the order, the default
  // account and the signatures, so each kind of reference can be followed through the wipe.
  doc["account_groups"] = {{"a@example.test", "g1"}};
  doc["account_order"] = {b, a};
  doc["default_account"] = a;
  doc["signatures"] = {{{"id", "own"}, {"name", "Môj"}, {"source", ""}, {"html", "x"}, {"default_for", {a, "grp:g1"}}},
                       {{"id", "z"}, {"name", "Z"}, {"source", "zorvelo:1"}, {"html", "y"}, {"default_for", {b}}}};
  set_profile(doc);

  // This device, wipe on: accounts, mail, passwords, Google tokens and the sync here are gone.
  Value p = json("zorvelo_zariadenie_zrusit", R"({"id":100,"vymazatUcty":true})");
  EXPECT_EQ(p["zorvelo"]["url"], "");
  EXPECT_EQ(p["zorvelo"]["google_kontakty"], false);
  // The user's own signature stays, but its defaults are emptied, the group entry "grp:g1" as well
  // as the account id.
  EXPECT_EQ(p["signatures"], Value({{{"id", "own"}, {"name", "Môj"}, {"source", ""}, {"html", "x"}, {"mobile_html", ""},
                                      {"default_for", Value::array()}}}));
  EXPECT_EQ(p["account_groups"], Value::object());
  EXPECT_EQ(p["account_order"], Value::array());
  // The groups themselves outlive the wipe; just the assignment of accounts to them is emptied.
  EXPECT_EQ(p["groups"], doc["groups"]);
  // The wipe leaves this field as it was, so it still names an account that is gone.
  EXPECT_EQ(p["default_account"], a);
  EXPECT_EQ(profile(), p);
  EXPECT_EQ(json("list_accounts"), Value::array());
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM messages"), "0");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM bodies"), "0");
  for (const auto& key : {a, b, core::google_token_key(a), "zorvelo:" + base, core::sync_vault_key("jana@example.test")})
    EXPECT_FALSE(vault(key)) << key;
  // The row stays with an empty value, which the loader below must read as no sync at all and not
  // as an error.
  EXPECT_EQ(h.scalar("SELECT value FROM device_settings WHERE key = 'sync'"), "");
  auto sync = core::load_sync_config(h.store());
  ASSERT_TRUE(sync);
  // Two layers are checked: the load itself succeeds, and the configuration inside it is absent.
  EXPECT_FALSE(*sync);
  // The token is gone from the vault by now, but the request carried it, so the server is asked
  // before the local data is removed.
  EXPECT_TRUE(s->requests_to("/api/pelinar/moje-zariadenia/100").at(0).authorization);

  // Paired again, wipe off: only the pairing and the companion signatures go.
  pair(base);
  std::string c = h.add_account(993, "heslo-c", "c@example.test");
  doc = profile();
  doc["signatures"] = {{{"id", "z"}, {"name", "Z"}, {"source", "zorvelo:1"}, {"html", "y"}, {"default_for", {c}}}};
  doc["account_order"] = {c};
  set_profile(doc);
  ASSERT_TRUE(core::save_sync_config(h.store(), {"https://sync.example.test/", "jana@example.test", "Linux", "", ""}));
  // The second pairing was filed as device 101. With the wipe off, the account, its password, its
  // place in the order and the sync all have to stay.
  p = json("zorvelo_zariadenie_zrusit", R"({"id":101,"vymazatUcty":false})");
  EXPECT_EQ(p["zorvelo"]["url"], "");
  EXPECT_EQ(p["signatures"], Value::array());
  EXPECT_EQ(p["account_order"], Value({c}));
  EXPECT_EQ(json("list_accounts").size(), 1u);
  EXPECT_EQ(vault(c), "heslo-c");
  EXPECT_TRUE(*core::load_sync_config(h.store()));
}

class ZorveloImport : public ZorveloCommands {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("IMAP_PORT_TLS");
    ZorveloCommands::SetUp();
  }
};

// Imports two of three offered accounts while the profile is being changed from elsewhere, then
// imports again with an unknown id and with the group list failing.
TEST_F(ZorveloImport, AgainstDovecotWithAChangeSavedMeanwhile) {
  const int port = std::stoi(*test::peer("IMAP_PORT_TLS"));
  const std::string password = *test::peer("MAIL_PASSWORD");
  pair(s->base());
  // A local account that the server's second account will update (ASCII case apart).
  std::string local2 = h.add_account(port, "stare-heslo", "Test2@example.test");
  Value doc = profile();
  doc["groups"] = {{{"id", "firma"}, {"name", "Stará firma"}, {"color", "#123456"}}, {{"id", "moja"}, {"name", "Moja"}, {"color", "#000"}}};
  // Puts the local account in a group that the server does not know, to show what the import does
  // with such an assignment.
  doc["account_groups"] = {{"test2@example.test", "moja"}};
  set_profile(doc);

  auto ucet = [&](int id, std::string email, std::string user, std::string heslo, std::string security) {
    return Value{{"id", id}, {"nazov", "Účet " + std::to_string(id)}, {"email", email}, {"username", user}, {"heslo", heslo},
                 {"imap_host", "localhost"}, {"imap_port", port}, {"imap_security", security}, {"smtp_host", "localhost"},
                 {"smtp_port", 587}, {"smtp_security", "starttls"}};
  };
  // The first has the right password, the second a wrong one and its security in capitals; the
  // third is left out by the argument iba.
  Value ucty = {ucet(1, "Test@Example.test", "test", password, "tls"), ucet(2, "test2@example.test", "test2", "zle-heslo", "TLS"),
                ucet(3, "iny@example.test", "", "x", "tls")};
  ucty[0]["skupina"] = "firma";
  ucty[0]["farba"] = "#abcdef";
  // The group firma comes with an empty colour and rodina with none, which are two different cases
  // in the merge below.
  s->put({{"ucty", ucty},
          {"skupiny", {{{"kluc", "firma"}, {"nazov", "Firma"}, {"farba", ""}}, {{"kluc", "rodina"}, {"nazov", "Rodina"}}}},
          // Slow groups, so a change of the document can be saved while the import runs.
          {"knobs", {{"skupiny", {{"delay", 2}}}}}});

  auto import = std::async(std::launch::async, [&] { return h.call("zorvelo_import_ucty", R"({"iba":[1,2]})"); });
  // Waits up to 500 times 20 ms, so 10 seconds, for the request for the groups. Once it is there
  // the import is under way and held by the delay, and the save below falls inside it.
  for (int i = 0; i < 500 && s->requests_to("/api/pelinar/skupiny").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  doc = profile();
  doc["default_account"] = "zmenené počas importu";
  set_profile(doc);
  auto answer = import.get();
  ASSERT_TRUE(answer) << answer.error();

  Value lines = *core::json::parse(*answer);
  // One line for each account named in iba; the third account has none.
  ASSERT_EQ(lines.size(), 2u) << lines;
  EXPECT_EQ(lines[0], "Test@Example.test: overené");
  std::string second = lines[1];
  EXPECT_TRUE(second.starts_with("test2@example.test: IMAP: ")) << second;

  auto reports = s->requests_to("/api/pelinar/ucty-stav");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].body, R"({"id":1,"poznamka":"","stav":"ok"})");
  // The server is told the same text as the user, without the address in front.
  EXPECT_EQ(reports[1].body,
            Value({{"id", 2}, {"poznamka", second.substr(std::string("test2@example.test: ").size())}, {"stav", "chyba"}}).dump());

  Value p = profile();
  // The import has to merge into the document as it is stored at the end. Writing back a copy read
  // at the start would undo this change.
  EXPECT_EQ(p["default_account"], "zmenené počas importu");
  // firma takes the server's name but keeps its local colour, as the one sent is empty. moja is
  // unknown to the server and stays, and rodina is added at the end with a default colour.
  EXPECT_EQ(p["groups"], Value({{{"id", "firma"}, {"name", "Firma"}, {"color", "#123456"}},
                                {{"id", "moja"}, {"name", "Moja"}, {"color", "#000"}},
                                {{"id", "rodina"}, {"name", "Rodina"}, {"color", "#1E3A6E"}}}));
  // The first account is filed under its address in lower case. The second came without a group,
  // so its local assignment to moja is gone.
  EXPECT_EQ(p["account_groups"], Value({{"test@example.test", "firma"}}));

  // The second account updated the local one; the first is new, with its colour and password.
  Value accounts = json("list_accounts");
  ASSERT_EQ(accounts.size(), 2u);
  // The addresses differ only in case, so the local account is updated and keeps its id, and no
  // second one is made.
  EXPECT_EQ(accounts[0]["id"], local2);
  EXPECT_EQ(accounts[0]["name"], "Účet 2");
  // The server sent "TLS"; it is stored in lower case.
  EXPECT_EQ(accounts[0]["imap_security"], "tls");
  EXPECT_EQ(accounts[1]["email"], "Test@Example.test");
  EXPECT_EQ(accounts[1]["color"], "#abcdef");
  EXPECT_EQ(accounts[1]["smtp_security"], "starttls");
  EXPECT_EQ(vault(accounts[1]["id"]), password);
  // The new password is stored even though signing in with it failed.
  EXPECT_EQ(vault(local2), "zle-heslo");

  // iba naming no account: nothing imported, the groups still merged.
  s->no_knobs();
  EXPECT_EQ(json("zorvelo_import_ucty", R"({"iba":[99]})"), Value::array());
  // The group list failing does not stop the accounts.
  s->knob("skupiny", {{"status", 500}, {"body", ""}});
  s->put({{"ucty", {ucet(1, "test@example.test", "test", "", "tls")}}});
  // Null means no selection, so each account offered is imported.
  lines = json("zorvelo_import_ucty", R"({"iba":null})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "test@example.test: overené");  // the empty password kept the stored one
  // The account was already here from the first import, so it was updated and the count stays at
  // two.
  EXPECT_EQ(json("list_accounts").size(), 2u);
}

}  // namespace
