// The logged-in IMAP session and the account test: against the real Dovecot (implicit TLS,
// STARTTLS, wrong password, the fall-back to the system's TLS, XOAUTH2 with its static token), and
// against a scripted server behind tls_front for what Dovecot cannot be made to do (a refused
// cached token and its retry, a twice-refused login, quoting, a BYE greeting).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>

#include "mail_test_servers.hpp"
#include "pelinar/app/app_state.hpp"
#include "pelinar/app/commands.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/tls_status.hpp"
#include "pelinar/imap/session.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using test::C;
using test::S;

namespace {

// The local test servers stand in for imap.gmail.com where a Google token is sent.
const std::vector<std::string> kGoogleStandIns = {"localhost", "127.0.0.1"};

// Builds an account for one case without storing it. The id joins the process id and the port, so
// process 4711 on port 993 gives "acc-4711-993"; two accounts made for the same port in one run
// share an id, and with it the vault keys derived from it. The default `auth` of "heslo" leads to
// a password login, "google" to a token login.
core::Account account(std::string host, std::uint16_t port, core::Security security, std::string user,
                      std::string auth = "heslo") {
  core::Account a;
  a.id = "acc-" + std::to_string(::getpid()) + "-" + std::to_string(port);
  a.name = "Jana";
  a.email = "jana@example.test";
  a.imap_host = std::move(host);
  a.imap_port = port;
  a.imap_security = security;
  a.smtp_host = "localhost";
  a.smtp_port = 1;
  a.username = std::move(user);
  a.color = "#C4362C";
  a.auth = std::move(auth);
  return a;
}

// Dereferences the peer's value and lets std::stoi throw on text that is no number, so the key has
// to be known to exist before this is called.
std::uint16_t port_of(const char* key) { return static_cast<std::uint16_t>(std::stoi(*test::peer(key))); }

// Session options whose connections trust the peers' CA, as start-up's services make them.
imap::SessionOptions trusting_peers() {
  imap::SessionOptions o;
  o.connect.trust = test::peers_trust_anchors();
  return o;
}

// Runs one command through a dispatcher of its own, over services that trust the peers' CA and
// no store (the commands called here need none), and answers its answer.
app::Answer call(const std::string& name, const std::string& args_json) {
  // The state and the pool are declared before the dispatcher built from them, so they are
  // destroyed after it.
  app::ManagedState managed;
  managed.manage(
      std::make_shared<app::AppState>(app::AppState{nullptr, app::program_services(test::peers_trust_anchors())}));
  app::BlockingPool pool;
  app::Dispatcher dispatcher{managed, pool};
  app::register_commands(dispatcher);
  // The promise turns the callback into a plain return value. The callback holds `p` by reference,
  // which is sound because f.get() keeps this frame alive until the answer is set. It must be
  // called once: a second set_value would throw, and with none the test would hang.
  std::promise<app::Answer> p;
  auto f = p.get_future();
  // The parse result is dereferenced unchecked, so `args_json` must be valid JSON.
  app::Call c{name, *core::json::parse(args_json), [&p](app::Answer a) { p.set_value(std::move(a)); }, nullptr};
  // An unknown command is answered here; waiting on the future instead would block, as no handler
  // would fill the promise.
  if (!dispatcher.invoke_handler(std::move(c))) return std::unexpected("Command " + name + " not found");
  return f.get();
}

// The fields go through a JSON value and not through string joining, so quotes or backslashes in a
// user name or password are escaped by dump(). Only the outer "input" wrapper, which has no
// variable text, is written by hand.
std::string input_json(const std::string& host, std::uint16_t port, const std::string& security, const std::string& user,
                       const std::string& password, const std::string& auth = "heslo") {
  core::json::Value v = {{"name", "Jana"},        {"email", "test@example.test"}, {"imap_host", host},
                         {"imap_port", port},     {"imap_security", security},    {"smtp_host", "localhost"},
                         {"smtp_port", 1},        {"smtp_security", "tls"},       {"username", user},
                         {"password", password},  {"auth", auth}};
  return R"({"input":)" + v.dump() + "}";
}

// ---------------------------------------------------------------- Dovecot

class DovecotSession : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("IMAP_PORT_TLS");
    PELINAR_NEED_PEER("IMAP_PORT_STARTTLS");
  }
};

// Goes through the dispatcher, so the answer is the JSON text "true" and not a bool. That alone
// would not tell the own stack from the fall-back, which can also log in; the TLS status recorded
// under host and port does, with "pelinar" as its path where a fall-back leaves "system".
TEST_F(DovecotSession, TestAccountAnswersTrueOverImplicitTlsAndStarttls) {
  const std::string user = *test::peer("MAIL_USER"), password = *test::peer("MAIL_PASSWORD");
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string security;
  };
  const Case cases[] = {{*test::peer("IMAP_HOST"), port_of("IMAP_PORT_TLS"), "tls"},
                        {*test::peer("IMAP_STARTTLS_HOST"), port_of("IMAP_PORT_STARTTLS"), "starttls"}};
  for (const auto& c : cases) {
    auto answer = call("test_account", input_json(c.host, c.port, c.security, user, password));
    ASSERT_TRUE(answer.has_value()) << c.security << ": " << answer.error();
    EXPECT_EQ(*answer, "true");
    // The own stack carried it: Dovecot's OpenSSL offers no ML-KEM, so a classical group.
    auto status = core::tls_status_lookup(core::imap_tls_key(c.host, c.port));
    ASSERT_TRUE(status.has_value()) << c.security;
    EXPECT_EQ(status->path, "pelinar");
    EXPECT_EQ(status->group, "X25519");
    EXPECT_EQ(status->version, "TLSv1_3");
  }
}

// Refusals go to a Dovecot of their own (see DovecotInstance).
class DovecotRefusals : public ::testing::Test {
 protected:
  // googletest makes a new fixture object for each case, so each one gets a fresh server and a new
  // port. The pointer stays null until the peers' certificate is known to be there.
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    dovecot = std::make_unique<test::DovecotInstance>(kNamespace, kPassword, kToken);
  }
  static constexpr const char* kNamespace = "namespace inbox {\n  inbox = yes\n}\n";
  static constexpr const char* kPassword = "heslo-odmietnutia";
  static constexpr const char* kToken = "token-odmietnutia-42";
  std::unique_ptr<test::DovecotInstance> dovecot;
};

// The refusal arrives only after the TLS handshake, so a failed login still leaves a status entry
// for the port. The host check in GoogleTokenHosts relies on the same lookup to show the opposite.
TEST_F(DovecotRefusals, WrongPasswordIsTheServersRefusal) {
  auto answer = call("test_account", input_json("localhost", dovecot->port(), "tls", "test", "zlé heslo"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "IMAP: No Response: Authentication failed.");
  // The connection itself was made and recorded.
  EXPECT_TRUE(core::tls_status_lookup(core::imap_tls_key("localhost", dovecot->port())).has_value());
}

TEST_F(DovecotRefusals, Xoauth2RetriesOnceWithAFreshTokenOnTheSameConnection) {
  // Dovecot answers the error challenge's repeated token with NO; the second AUTHENTICATE on the
  // same connection is accepted (after Dovecot's own pause for a failed login).
  test::MemoryVault mv;
  // The fake hands out its tokens in the order given and, having a vault, caches them there. The
  // first is unknown to this Dovecot and the second is its static token, so two requests and
  // `kToken` in the vault together show one refusal followed by one success.
  test::FakeTokens tokens({"expired-token", kToken}, &mv.vault);
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  // The options receive only addresses; the vault and the token source belong to the test and must
  // outlive every call that uses them.
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto a = account("localhost", dovecot->port(), core::Security::Tls, "test", "google");
  auto r = imap::imap_test_login(a, options);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(tokens.requests.size(), 2u);
  EXPECT_EQ(mv.secrets().at(core::google_token_key(a.id)), kToken);
}

TEST_F(DovecotRefusals, AccountTestLeavesNothingInTheVault) {
  test::MemoryVault mv;
  test::FakeTokens tokens({kToken}, &mv.vault);  // caches "gtok:test-…" like the real provider
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  core::AccountInput in;
  in.email = "test@example.test";
  in.imap_host = "localhost";
  in.imap_port = dovecot->port();
  in.username = "test";
  in.password = core::SecretText(kPassword);
  // Both kinds of login run against the same vault, which is checked after each round, so a
  // leftover is blamed on the right kind. The password stays set in the "google" round too.
  for (std::string auth : {"heslo", "google"}) {
    in.auth = auth;
    auto r = imap::test_account(in, options);
    ASSERT_TRUE(r.has_value()) << auth << ": " << r.error().display();
    EXPECT_TRUE(mv.secrets().empty()) << auth;
  }
  // One request over two rounds: the password login asked for no token.
  ASSERT_EQ(tokens.requests.size(), 1u);
  // rfind with position 0 is a starts-with check. The request carries an id beginning with
  // "test-", made for the trial, since `AccountInput` is given no id here.
  EXPECT_EQ(tokens.requests[0].rfind("test-", 0), 0u);
  // A refused login has to clean up as well, so the vault is checked once more after a failure.
  in.auth = "heslo";
  in.password = core::SecretText("zlé heslo");
  EXPECT_FALSE(imap::test_account(in, options).has_value());
  EXPECT_TRUE(mv.secrets().empty());
}

TEST_F(DovecotSession, PrivateRootFallsBackToSystemTlsAndLogsIn) {
  // The test CA is withheld from the own stack's anchors; GnuTLS still trusts it.
  const std::string host = *test::peer("IMAP_HOST");
  const std::uint16_t port = port_of("IMAP_PORT_TLS");
  imap::SessionOptions options;
  options.connect.trust = test::peers_ca_for_system_tls_only();
  options.password = core::SecretText(*test::peer("MAIL_PASSWORD"));
  // The capture is ended before the first ASSERT. An ASSERT that returned with it still open would
  // make the next CaptureStderr in this process abort.
  testing::internal::CaptureStderr();
  auto r = imap::imap_test_login(account(host, port, core::Security::Tls, *test::peer("MAIL_USER")), options);
  std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(r.has_value()) << r.error().display();
  const std::string prefix = "IMAP " + host + ": naše TLS zlyhalo (", suffix = "), skúšam systémové\n";
  // Only the two ends of the line are compared in full, because the reason between them comes from
  // the TLS library. The length is checked first: with a shorter `err` the unsigned subtraction
  // below would wrap and substr would throw.
  ASSERT_GE(err.size(), prefix.size() + suffix.size()) << err;
  EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
  EXPECT_EQ(err.substr(err.size() - suffix.size()), suffix) << err;
  EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // After a fall-back the status has only its path; group and version stay empty.
  EXPECT_EQ(core::tls_status_lookup(core::imap_tls_key(host, port)), (core::TlsStatus{"", "", "system"}));
}

// Both attempts fail, and their errors end up in different places: the own stack's reason appears
// only in the stderr line, while the caller gets the one from the system's TLS. That text is the
// library's, so just its prefix is checked.
TEST_F(DovecotSession, HostThatIsNoDnsNameFailsTheOwnAttemptAfterConnecting) {
  // "127.1" reaches 127.0.0.1 but is neither a DNS name nor an address literal: the own stack
  // refuses it as a server name, the system's TLS then fails the certificate's name check.
  imap::SessionOptions options = trusting_peers();
  options.password = core::SecretText(*test::peer("MAIL_PASSWORD"));
  testing::internal::CaptureStderr();
  auto r = imap::open_imap_session(account("127.1", port_of("IMAP_PORT_TLS"), core::Security::Tls, "test"), options);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(err, "IMAP 127.1: naše TLS zlyhalo (invalid dns name), skúšam systémové\n");
  EXPECT_EQ(r.error().display().rfind("IMAP: TLS: ", 0), 0u) << r.error().display();
}

TEST_F(DovecotSession, Xoauth2WithTheTokenFromTheProvider) {
  test::MemoryVault mv;
  test::FakeTokens tokens({*test::peer("MAIL_OAUTH_TOKEN")}, &mv.vault);
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto a = account(*test::peer("IMAP_HOST"), port_of("IMAP_PORT_TLS"), core::Security::Tls, *test::peer("MAIL_USER"),
                   "google");
  auto r = imap::imap_test_login(a, options);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // A token accepted at once is asked for once; a second request would mean a needless retry.
  EXPECT_EQ(tokens.requests.size(), 1u);
  EXPECT_EQ(mv.secrets().count(core::google_token_key(a.id)), 1u);  // a good token stays cached
}

// `options.tokens` is deliberately left unset. The message is the one shown to the user, so a
// change of its wording has to be made here too.
TEST_F(DovecotSession, GoogleAccountWithoutATokenProviderSaysSoAndLeavesNothing) {
  test::MemoryVault mv;
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  core::AccountInput in;
  in.email = "test@example.test";
  in.imap_host = *test::peer("IMAP_HOST");
  in.imap_port = port_of("IMAP_PORT_TLS");
  in.username = *test::peer("MAIL_USER");
  in.auth = "google";
  auto r = imap::test_account(in, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "prihlásenie cez Google zatiaľ nie je k dispozícii: prístupový token vydáva server Zorvelo a spojenie s ním "
            "táto verzia Pelinaru ešte nemá");
  EXPECT_TRUE(mv.secrets().empty());
}

// XOAUTH2 checked by Dovecot's oauth2 passdb, which asks a token-introspection endpoint.
TEST(DovecotOauth2Passdb, TokensAreIntrospectedAndARefusedOneIsRetriedWithANewOne) {
  PELINAR_NEED_PEER("PEERS_CERT_FILE");
  // Only the fresh token is mapped to a user, so the revoked one is refused by the endpoint's
  // answer. The instance below gets an empty static token and this server's URL in its place.
  test::IntrospectionServer introspection(std::map<std::string, std::string>{{"ya29.fresh-token", "test"}});
  test::DovecotInstance dovecot("namespace inbox {\n  inbox = yes\n}\n", "heslo-oauth2", {}, introspection.url());
  test::MemoryVault mv;
  test::FakeTokens tokens({"ya29.revoked-token", "ya29.fresh-token"}, &mv.vault);
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto a = account("localhost", dovecot.port(), core::Security::Tls, "test", "google");
  auto r = imap::imap_test_login(a, options);
  ASSERT_TRUE(r.has_value()) << r.error().display() << "\n" << dovecot.log() << testing::PrintToString(introspection.requests());
  // Comparing the whole list checks order and number at once: the revoked token was asked about
  // first, the fresh one second, and nothing was asked twice.
  EXPECT_EQ(introspection.requests(), (std::vector<std::string>{"POST /introspect HTTP/1.1 token=ya29.revoked-token",
                                                                "POST /introspect HTTP/1.1 token=ya29.fresh-token"}));
  EXPECT_EQ(mv.secrets().at(core::google_token_key(a.id)), "ya29.fresh-token");

  // A token the endpoint does not know, twice: the Google refusal text.
  test::FakeTokens bad({"ya29.unknown-1", "ya29.unknown-2"});
  // The vault still holds the fresh token from the login above, yet this login is refused. The
  // session therefore takes its token from the provider and does not read the cached one by
  // itself.
  options.tokens = &bad;
  auto refused = imap::open_imap_session(a, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display().rfind("IMAP: Google prihlásenie odmietnuté (No Response: ", 0), 0u)
      << refused.error().display();
}

// ---------------------------------------------------------------- scripted server

class ScriptedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("TLS_FRONT_BIN");
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
  }
};

std::string xoauth2(const std::string& user, const std::string& token) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // written together, "\x01auth" would begin with the single byte 0x1a and lose the "a". The user
  // field, the bearer field and the end are each closed by a 0x01 byte.
  return imap::base64_encode("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01");
}

// The tags a1, a2 and a3 run on through a single scripted connection, so the retry must not
// reconnect. After the first token the server sends an error challenge, which the client has to
// answer before the tagged NO arrives; here that answer is the same token again.
TEST_F(ScriptedSession, RefusedCachedTokenIsForgottenAndTheRetryUsesANewOne) {
  const std::string t1 = xoauth2("jana@gmail.com", "T1"), t2 = xoauth2("jana@gmail.com", "T2");
  test::ScriptedImapServer server({{
      S("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready"),
      C("a1 AUTHENTICATE XOAUTH2"),
      S("+"),
      C(t1),
      S("+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0="),
      C(t1),
      S("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
      C("a2 AUTHENTICATE XOAUTH2"),
      S("+"),
      C(t2),
      S("a2 OK [CAPABILITY IMAP4rev1] jana@gmail.com authenticated (Success)"),
      C("a3 LOGOUT"),
      S("* BYE LOGOUT Requested"),
      S("a3 OK 73 good day (Success)"),
  }});
  test::TlsFront front(server.port());
  test::MemoryVault mv;
  // The account's id contains the front's port, so the front must exist before the account and
  // before the vault entry made under that id.
  auto a = account("localhost", front.port(), core::Security::Tls, "jana@gmail.com", "google");
  ASSERT_TRUE(mv.vault.set(core::google_token_key(a.id), "T1").has_value());  // the cached token
  // This fake gets no vault, unlike the one in the Dovecot cases, so it caches nothing. The entry
  // set by hand is the only one there, and its absence at the end shows that the session removed
  // it.
  test::FakeTokens tokens({"T1", "T2"});
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto r = imap::imap_test_login(a, options);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(tokens.requests.size(), 2u);
  EXPECT_EQ(mv.secrets().count(core::google_token_key(a.id)), 0u);  // removed before the retry
  auto t = server.transcript();
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("!!", 0) == 0; }), 0)
      << testing::PrintToString(t);
  EXPECT_EQ(t.back(), "S: a3 OK 73 good day (Success)");
}

// Here the NO follows the token directly, without an error challenge in between, so the client
// must accept both forms of refusal.
TEST_F(ScriptedSession, TwiceRefusedGoogleLoginNamesBothRefusalsAndTheAccount) {
  const std::string t1 = xoauth2("jana@gmail.com", "T1"), t2 = xoauth2("jana@gmail.com", "T2");
  test::ScriptedImapServer server({{
      S("* OK ready"),
      C("a1 AUTHENTICATE XOAUTH2"),
      S("+"),
      C(t1),
      S("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
      C("a2 AUTHENTICATE XOAUTH2"),
      S("+"),
      C(t2),
      S("a2 NO IMAP access disabled"),
  }});
  test::TlsFront front(server.port());
  test::MemoryVault mv;
  test::FakeTokens tokens({"T1", "T2"});
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto a = account("localhost", front.port(), core::Security::Tls, "jana@gmail.com", "google");
  auto r = imap::open_imap_session(a, options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "IMAP: Google prihlásenie odmietnuté (No Response: IMAP access disabled; prvý pokus: No Response: Invalid "
            "credentials (Failure)). Skontroluj: 1) v Gmaile Nastavenia → Preposielanie a POP/IMAP → IMAP zapnutý "
            "(Workspace: aj správca v Admin konzole), 2) v Zorvele Nastavenia → Pelinar je prepojený práve tento účet "
            "(jana@example.test) s prístupom k pošte.");
}

TEST_F(ScriptedSession, SecondTokenThatCannotBeHadEndsWithTheProvidersError) {
  test::ScriptedImapServer server({{
      S("* OK ready"),
      C("a1 AUTHENTICATE XOAUTH2"),
      S("+"),
      C(xoauth2("jana@gmail.com", "T1")),
      S("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
  }});
  test::TlsFront front(server.port());
  test::MemoryVault mv;
  // With a single token the fake has nothing left for the retry. Its error is what the caller
  // sees, in place of the server's first refusal.
  test::FakeTokens tokens({"T1"});
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto r = imap::open_imap_session(account("localhost", front.port(), core::Security::Tls, "jana@gmail.com", "google"), options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Zorvelo: token sa nepodarilo získať");
}

// The value of `auth` is compared with regard to case, so "Google" counts as a password account
// and the token source is never asked. No token hosts are set, because no token is sent.
TEST_F(ScriptedSession, CapitalGoogleIsAPasswordLoginWithTheVaultsPasswordQuoted) {
  test::ScriptedImapServer server({{
      S("* OK ready"),
      C(R"(a1 LOGIN "jana\"x" "p\\w\"d")"),
      S("a1 OK done"),
      C("a2 LOGOUT"),
      S("* BYE"),
      S("a2 OK bye"),
  }});
  test::TlsFront front(server.port());
  test::MemoryVault mv;
  auto a = account("localhost", front.port(), core::Security::Tls, "jana\"x", "Google");
  // A password is stored under the plain account id, a token under google_token_key(id). The
  // literal stands for the five characters p\w"d; in a quoted IMAP string the backslash and the
  // quote each gain a backslash, which gives the "p\\w\"d" in the script.
  ASSERT_TRUE(mv.vault.set(a.id, "p\\w\"d").has_value());
  test::FakeTokens tokens({});
  imap::SessionOptions options = trusting_peers();
  options.vault = &mv.vault;
  options.tokens = &tokens;
  auto r = imap::imap_test_login(a, options);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(tokens.requests.empty());
  auto t = server.transcript();
  EXPECT_EQ(t.back(), "S: a2 OK bye") << testing::PrintToString(t);
}

// An IMAP quoted string cannot hold CR or LF: the line would end inside the password and the rest
// would be read as a command of its own. The first offending character, here the CR, is named in
// the error.
TEST_F(ScriptedSession, LineBreakInPasswordIsRefusedBeforeLoginIsSent) {
  test::ScriptedImapServer server({{S("* OK ready")}});
  test::TlsFront front(server.port());
  imap::SessionOptions options = trusting_peers();
  options.password = core::SecretText("tajne\r\na2 DELETE INBOX");
  auto r = imap::open_imap_session(account("localhost", front.port(), core::Security::Tls, "jana"), options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "IMAP: Invalid character in input: '\\r'");
  auto t = server.transcript();
  EXPECT_EQ(t, (std::vector<std::string>{"S: * OK ready"}));  // nothing reached the server
}

// With neither a password in the options nor an entry under the account's id, the login stops at
// the vault lookup. The kind of the error is checked and not its text.
TEST_F(ScriptedSession, MissingVaultPasswordIsTheVaultsError) {
  test::ScriptedImapServer server({{S("* OK ready")}});
  test::TlsFront front(server.port());
  test::MemoryVault mv;
  imap::SessionOptions options = trusting_peers();
  options.vault = &mv.vault;
  auto r = imap::open_imap_session(account("localhost", front.port(), core::Security::Tls, "jana"), options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Keyring);
}

// The host is compared as a whole name, ignoring case and one trailing dot. A prefix match would
// let "imap.gmail.com.evil.test" through, and the parent domain "gmail.com" does not count either.
// "localhost" passes only with options that list it.
TEST(GoogleTokenHosts, TokensGoOnlyToGooglesImapHost) {
  EXPECT_TRUE(imap::google_token_host_allowed("imap.gmail.com"));
  EXPECT_TRUE(imap::google_token_host_allowed("IMAP.Gmail.COM."));
  EXPECT_FALSE(imap::google_token_host_allowed("imap.gmail.com.evil.test"));
  EXPECT_FALSE(imap::google_token_host_allowed("gmail.com"));
  EXPECT_FALSE(imap::google_token_host_allowed("imap.example.test"));
  EXPECT_FALSE(imap::google_token_host_allowed("localhost"));
  imap::SessionOptions stand_ins;
  stand_ins.google_token_hosts = kGoogleStandIns;
  EXPECT_TRUE(imap::google_token_host_allowed("localhost", stand_ins));
  EXPECT_TRUE(imap::google_token_host_allowed("LOCALHOST.", stand_ins));
  EXPECT_FALSE(imap::google_token_host_allowed("localhost.evil.test", stand_ins));

  // Refused before any token is asked for and before anything connects.
  test::FakeTokens tokens({"T1"});
  imap::SessionOptions options = trusting_peers();
  options.google_token_hosts = kGoogleStandIns;
  options.tokens = &tokens;
  auto r = imap::open_imap_session(account("imap.example.test", 993, core::Security::Tls, "jana", "google"), options);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "IMAP: prístupový token Google sa posiela len na server imap.gmail.com, nie na imap.example.test");
  EXPECT_TRUE(tokens.requests.empty());
  // A connection that is made leaves a status entry even when its login fails, so no entry under
  // this host and port fits a refusal before connecting.
  EXPECT_FALSE(core::tls_status_lookup(core::imap_tls_key("imap.example.test", 993)).has_value());
}

TEST(StarttlsSession, ByeGreetingFailsBothAttemptsWithOneFallbackLine) {
  // Two scripts, one for each connection: the own attempt and the fall-back. With STARTTLS the
  // greeting comes in plain text before any TLS, so the client talks to the scripted server
  // directly, without a front.
  test::ScriptedImapServer server({{S("* BYE go away")}, {S("* BYE go away")}});
  imap::SessionOptions options = trusting_peers();
  options.password = core::SecretText("x");
  testing::internal::CaptureStderr();
  auto r = imap::open_imap_session(account("127.0.0.1", server.port(), core::Security::Starttls, "jana"), options);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "IMAP: server nepozdravil: * BYE go away");
  // The whole output is compared, so a second line, for the failed fall-back, would break this.
  // The fall-back's error is returned to the caller instead, and has the same text here because
  // both greetings are alike.
  EXPECT_EQ(err, "IMAP 127.0.0.1: naše TLS zlyhalo (IMAP: server nepozdravil: * BYE go away), skúšam systémové\n");
  EXPECT_EQ(server.connections(), 2u);
}

}  // namespace
