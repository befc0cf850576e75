// The security overview through the dispatcher against real TLS endpoints: tls_front with the
// post-quantum group only, with X25519 only and with TLS 1.2, Dovecot reached over the system's
// TLS, and closed ports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "mail_test_servers.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/accounts.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/tls_status.hpp"
#include "pelinar/imap/session.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;

namespace {

// Asks the dispatcher for zabezpecenie_prehlad and compares its JSON answer row by row with the
// grades the live endpoints should earn. The fixture builds a headless application over a
// temporary data directory and points the product's own server addresses at test endpoints before
// setup takes them. The tests then write accounts and settings straight into the store and block
// in call until the answer arrives. One test covers the graded list, including a TLS status left
// behind by an earlier login; the other covers a stored profile that does not parse.
std::uint16_t port_of(const char* key) { return static_cast<std::uint16_t>(std::stoi(*test::peer(key))); }

class SecurityOverview : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");
    PELINAR_NEED_PEER("IMAP_PORT_TLS");
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    app::register_commands(dispatcher);
    // The product's own servers are the test endpoints: sync behind the post-quantum group only,
    // updates behind X25519 only.
    app::Services services = app::program_services(test::peers_trust_anchors());
    services.own_servers.sync_url = "https://localhost:" + *test::peer("TLS_FRONT_PQ_PORT") + "/sync";
    services.own_servers.update_manifest =
        "https://localhost:" + *test::peer("TLS_FRONT_X25519_PORT") + "/aktualizacie/latest.json";
    // The services are moved in here, so the own-server addresses have to be final by now, and
    // XDG_DATA_HOME has to point into dir already.
    auto ready = app::setup_headless(managed, std::move(services));
    ASSERT_TRUE(ready.has_value()) << ready.error();
    // A borrowed pointer: the AppState held by managed keeps the store, so it must not be deleted
    // here or used after managed is gone.
    store = managed.get<app::AppState>()->db.get();
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Turns the callback reply into a blocking call. The lambda refers to the promise in this frame,
  // which stays alive because f.get() waits for the reply. An unregistered name comes back as an
  // error instead of a wait. args_json must be valid JSON, since the parse result is dereferenced
  // unchecked.
  app::Answer call(const std::string& name, const std::string& args_json) {
    std::promise<app::Answer> p;
    auto f = p.get_future();
    app::Call c{name, *core::json::parse(args_json), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
    if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
    return f.get();
  }

  // A failed ASSERT in here leaves only this helper; the calling test runs on with the failure
  // recorded.
  void add_account(const std::string& id, const std::string& email, const std::string& imap_host, std::uint16_t imap_port,
                   const std::string& smtp_host, std::uint16_t smtp_port) {
    core::Account a;
    a.id = id;
    a.name = email;
    a.email = email;
    a.imap_host = imap_host;
    a.imap_port = imap_port;
    a.smtp_host = smtp_host;
    a.smtp_port = smtp_port;
    a.username = email;
    a.color = "#C4362C";
    a.auth = "heslo";
    ASSERT_TRUE(core::account_insert_or_ignore(*store, a).has_value());
    // Rows of the same second keep the insertion order only by chance; make it explicit.
    ASSERT_TRUE(store->with([&](core::sql::Connection& c) {
      // The counter rises before use, so a1 gets now+1 s, a2 now+2 s and a3 now+3 s, the order in
      // which the expected mail rows stand.
      return c.execute("UPDATE accounts SET created_at = datetime('now', '+" + std::to_string(++seconds) +
                           " seconds') WHERE id = ?1",
                       id);
    }));
  }

  // Members are destroyed in reverse order, so the directory outlives the store opened inside it.
  // The dispatcher is built from managed and pool and has to stay below both.
  test::TempDir dir;
  app::ManagedState managed;
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  core::Store* store = nullptr;
  int seconds = 0;
};

TEST_F(SecurityOverview, GradesEveryEndpointInTargetOrder) {
  const std::uint16_t pq = port_of("TLS_FRONT_PQ_PORT"), x25519 = port_of("TLS_FRONT_X25519_PORT"),
                      tls12 = port_of("TLS_FRONT_TLS12_PORT"), dovecot = port_of("IMAP_PORT_TLS");
  const std::uint16_t closed = test::free_port();

  core::Profile profile;
  profile.zorvelo.url = "https://127.0.0.1:" + std::to_string(closed) + "/";
  core::DavAccount dav;
  dav.name = "Kalendár firmy";
  // Both addresses of this entry share one host and port, so the two URLs are expected to give a
  // single row.
  dav.carddav_url = "https://localhost:" + std::to_string(tls12) + "/card/";
  dav.caldav_url = "https://localhost:" + std::to_string(tls12) + "/cal/";
  core::DavAccount nowhere;
  nowhere.name = "Neznámy server";
  // The .invalid domain is reserved and does not resolve. The URL names no port, so the row is
  // expected to show the https default, 443.
  nowhere.carddav_url = "https://dav.nie-je.invalid/";
  profile.dav = {dav, nowhere};
  ASSERT_TRUE(core::save_profile(*store, profile).has_value());

  add_account("a1", "jana@example.test", "localhost", pq, "localhost", x25519);
  add_account("a2", "peter@example.test", "localhost", dovecot, "127.0.0.1", closed);
  // STARTTLS on a port other than 143: probed with a direct handshake, which a plain-text
  // greeting breaks. The SMTP endpoint repeats a1's and gets no line of its own.
  const std::string starttls_host = *test::peer("IMAP_STARTTLS_HOST");
  const std::uint16_t starttls_port = port_of("IMAP_PORT_STARTTLS");
  add_account("a3", "eva@example.test", starttls_host, starttls_port, "localhost", x25519);
  // The last connection to Dovecot went through the system's TLS: a login while the own stack
  // lacks the test CA.
  imap::SessionOptions login;
  login.connect.trust = test::peers_ca_for_system_tls_only();
  login.password = core::SecretText(*test::peer("MAIL_PASSWORD"));
  // Built by hand because the stored a2 carries its e-mail as user name, while this login needs
  // the real mailbox user. What links the two is the same host and port, which form the status
  // key.
  core::Account peter;
  peter.imap_host = "localhost";
  peter.imap_port = dovecot;
  peter.username = *test::peer("MAIL_USER");
  testing::internal::CaptureStderr();
  auto logged_in = imap::imap_test_login(peter, login);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(logged_in.has_value()) << logged_in.error().display();
  // The expected row for a2 rests on this recorded path, so the test stops here if the login took
  // another one.
  ASSERT_EQ(core::tls_status_lookup(core::imap_tls_key("localhost", dovecot))->path, "system");

  auto answer = call("zabezpecenie_prehlad", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto rows = *core::json::parse(*answer);
  ASSERT_TRUE(rows.is_array());

  auto line = [](std::string skupina, std::string nazov, std::string adresa, std::string uroven, std::string popis,
                 std::string detail) {
    core::json::Ordered o;
    o["skupina"] = skupina;
    o["nazov"] = nazov;
    o["adresa"] = adresa;
    o["uroven"] = uroven;
    o["popis"] = popis;
    o["detail"] = detail;
    return core::json::dump(o);
  };
  auto lh = [](std::uint16_t p) { return "localhost:" + std::to_string(p); };
  const std::string refused = "server odmietol spojenie (Connection refused (os error 111))";
  // Three accounts have six mail endpoints; with the repeated SMTP one dropped, five rows remain.
  // Repeats are dropped within the mail group only: the address of a1's IMAP server also stands
  // among the own servers. The grade depends on the group too, as the same X25519 endpoint is an
  // error for updates but merely "system" for mail.
  std::vector<std::string> expected = {
      line("Naše servery", "Pelinar Sync (synchronizácia)", lh(pq), "pq",
           "Náš server — iné ako post-kvantové spojenie Pelinar nepustí", "X25519MLKEM768 · TLS 1.3"),
      line("Naše servery", "Aktualizácie", lh(x25519), "chyba",
           "Server neponúkol post-kvantové spojenie — Pelinar sa k nemu nepripojí", "X25519 · TLS 1.3"),
      line("Naše servery", "Zorvelo", "127.0.0.1:" + std::to_string(closed), "chyba", "Nedostupný", refused),
      line("Pošta", "Prijímanie (IMAP) · jana@example.test", lh(pq), "pq", "Server to vie a Pelinar to využíva",
           "X25519MLKEM768 · TLS 1.3"),
      line("Pošta", "Odosielanie (SMTP) · jana@example.test", lh(x25519), "system", "Server post-kvantové zatiaľ nevie",
           "server ponúka X25519 · TLS 1.3"),
      line("Pošta", "Prijímanie (IMAP) · peter@example.test", lh(dovecot), "system",
           "Server nevie moderné TLS — ide systémovou knižnicou", ""),
      line("Pošta", "Odosielanie (SMTP) · peter@example.test", "127.0.0.1:" + std::to_string(closed), "chyba",
           "Nepodarilo sa overiť", refused),
      line("Pošta", "Prijímanie (IMAP) · eva@example.test", starttls_host + ":" + std::to_string(starttls_port), "chyba",
           "Nepodarilo sa overiť", "<TLS failure>"),
      line("Kontakty a kalendáre", "Kalendár firmy", lh(tls12), "klasicke", "Server post-kvantové zatiaľ nevie",
           "X25519 · TLS 1.2"),
      line("Kontakty a kalendáre", "Neznámy server", "dav.nie-je.invalid:443", "chyba", "Nepodarilo sa overiť",
           "<resolver>"),
  };
  // Has to stop the test on a mismatch, because the loop indexes expected by the position in rows.
  ASSERT_EQ(rows.size(), expected.size()) << *answer;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto want = *core::json::parse(expected[i]);
    if (want["detail"] == "<TLS failure>") {
      // OpenSSL's words for a plain-text answer to a ClientHello.
      EXPECT_NE(rows[i]["detail"].get<std::string>().find("SSL routines"), std::string::npos) << rows[i].dump();
      // Taking over the received text lets the comparison below still check the other five fields
      // exactly.
      want["detail"] = rows[i]["detail"];
    }
    if (want["detail"] == "<resolver>") {
      // rfind with position 0 matches at the start only, so this is a prefix test; the resolver's
      // own words in the brackets may vary.
      EXPECT_EQ(rows[i]["detail"].get<std::string>().rfind("server s týmto názvom sa nenašiel (", 0), 0u)
          << rows[i].dump();
      want["detail"] = rows[i]["detail"];
    }
    EXPECT_EQ(rows[i], want) << i;
  }
  // The answer itself keeps the key order.
  EXPECT_EQ(answer->substr(0, 13), R"([{"skupina":")");
}

TEST_F(SecurityOverview, UnreadableSettingsAnswerTheirErrorAndProbeNothing) {
  // Written with SQL so that the stored text can be broken JSON, replacing the profile row if
  // there is one.
  ASSERT_TRUE(store->with([&](core::sql::Connection& c) {
    return c.execute("INSERT OR REPLACE INTO profile (id, json) VALUES (1, '{broken')");
  }));
  auto answer = call("zabezpecenie_prehlad", "{}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().rfind("JSON: ", 0), 0u) << answer.error();
}

}  // namespace
