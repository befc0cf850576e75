// The two TLS paths of SMTP sending against a scripted submission server on our OpenSSL 3.5
// (post-quantum TLS, STARTTLS and faults Postfix never gives): the first send's connection test,
// the status per endpoint, the switch to the system's TLS on the four alerts, NOOP refused,
// STARTTLS missing or followed by injected bytes, a connection dropped after the final dot, a
// certificate for another host, and the credential rules of build_and_send_message.
#include <gtest/gtest.h>

#include "mail_test_servers.hpp"
#include "pelinar/core/sending.hpp"
#include "pelinar/core/smtp_send.hpp"
#include "pelinar/core/tls.hpp"
#include "pelinar/core/tls_status.hpp"
#include "smtp_test_server.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using core::SmtpEndpoint;
using test::ScriptedSmtpServer;

namespace {

using Tls = test::SmtpPlan::Tls;

// Fixture for the tests below. The peer check and the TLS provider sit in SetUp, so they also
// apply to the tests that expect no connection at all.
class SendingSmtp : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    core::install_default_tls_provider();  // as the program does at start: X25519MLKEM768 only
  }
};

const core::SmtpCredentials kCredentials{"jana", core::SecretText("heslo"), {core::SmtpMechanism::Plain, core::SmtpMechanism::Login}};
// Two recipients, so a successful send has to show one RCPT per address and not just the first.
const core::SmtpEnvelope kEnvelope{"jana@example.test", {"a@example.test", "b@example.test"}};
// The body has a line that starts with a dot. SMTP doubles such a dot on the wire and the receiver
// takes it off again, so comparing the received text with this constant checks the escaping too.
// The final CRLF puts the closing dot on a line of its own.
const std::string kMessage = "Subject: test\r\n\r\n.bodka\r\ntelo\r\n";

// The defaults describe a server that the program's own stack can talk to. Tests change single
// fields of the returned copy to script one fault at a time.
test::SmtpPlan plan(Tls tls = Tls::Implicit, std::string groups = "X25519MLKEM768") {
  test::SmtpPlan p;
  p.tls = tls;
  p.groups = std::move(groups);
  return p;
}
// What GnuTLS (the system's TLS) can talk to.
test::SmtpPlan system_plan(Tls tls = Tls::Implicit) { return plan(tls, "X25519:P-256"); }

// Sends over connections that trust the peers' CA, as start-up's services make them.
core::Result<void> send(ScriptedSmtpServer& server, bool starttls = false, const char* host = "localhost") {
  core::SmtpSendOptions options;
  options.transport.trust = test::peers_trust_anchors();
  return core::smtp_send(SmtpEndpoint{host, server.port(), starttls}, kCredentials, kEnvelope, kMessage, options);
}

// Host and port make up the key, so the host must be the one given to send(), and whether STARTTLS
// was used plays no part. An empty result means that nothing was recorded for the endpoint.
std::optional<core::TlsStatus> status_of(ScriptedSmtpServer& server, const char* host = "localhost") {
  return core::tls_status_lookup(core::smtp_tls_key(host, server.port()));
}

bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST_F(SendingSmtp, FirstSendTestsTheOwnStackThenSendsOnANewConnection) {
  for (Tls tls : {Tls::Implicit, Tls::StartTls}) {
    SCOPED_TRACE(tls == Tls::Implicit ? "implicit TLS" : "STARTTLS");
    // One plan per connection, in the order they arrive: 0 is the connection test, 1 the first
    // send, 2 the second send.
    ScriptedSmtpServer server({plan(tls), plan(tls), plan(tls)});
    ASSERT_TRUE(send(server, tls == Tls::StartTls)) << "first";
    EXPECT_EQ(server.connections(), 2u);
    // The test connection must get as far as NOOP and close politely, without starting a mail
    // transaction.
    auto test = server.transcript(0);
    EXPECT_TRUE(has_line(test, "C: NOOP"));
    EXPECT_TRUE(has_line(test, "C: QUIT"));
    EXPECT_FALSE(has_line(test, "C: MAIL"));
    EXPECT_EQ(server.tls_of(0), "TLSv1.3 X25519MLKEM768");
    EXPECT_EQ(server.tls_of(1), "TLSv1.3 X25519MLKEM768");
    // The inner parentheses are needed: the preprocessor would otherwise split the braced list at
    // its commas into extra macro arguments.
    EXPECT_EQ(status_of(server), (core::TlsStatus{"X25519MLKEM768", "TLSv1_3", "pelinar"}));

    ASSERT_TRUE(send(server, tls == Tls::StartTls)) << "second";
    EXPECT_EQ(server.connections(), 3u);  // no second test
    EXPECT_EQ(server.data_commands(), 2u);
    // The streamed text is evaluated when the expectation fails, and then the list has an element,
    // so indexing it here is fine.
    EXPECT_TRUE(server.violations().empty()) << server.violations()[0];
    // ASSERT and not EXPECT, because the next line indexes the list.
    ASSERT_EQ(server.messages().size(), 2u);
    EXPECT_EQ(server.messages()[0], kMessage);
    auto sent = server.transcript(1);
    EXPECT_TRUE(has_line(sent, "C: RCPT TO:<a@example.test>"));
    EXPECT_TRUE(has_line(sent, "C: RCPT TO:<b@example.test>"));
  }
}

TEST_F(SendingSmtp, ServerWithoutTheGroupGoesOverTheSystemTlsInTheSameCall) {
  // These plans share no key exchange group with the own stack, which offers X25519MLKEM768 alone,
  // so the first handshake has to fail.
  ScriptedSmtpServer server({system_plan(), system_plan(), system_plan()});
  ASSERT_TRUE(send(server));
  // Connection 0 is the failed handshake and 1 carries the message: the system's TLS gets no
  // separate test connection before it sends.
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_TRUE(has_line(server.transcript(0), "S: <handshake failed>"));
  // On the system's path the group and the version stay empty; the path alone is recorded.
  EXPECT_EQ(status_of(server), (core::TlsStatus{"", "", "system"}));
  ASSERT_TRUE(send(server));  // straight over the system's TLS
  EXPECT_EQ(server.connections(), 3u);
  EXPECT_EQ(server.data_commands(), 2u);
  EXPECT_TRUE(server.violations().empty());
}

TEST_F(SendingSmtp, AlertsSwitchACachedOwnStackEndpoint) {
  // In TLS numbering 40 is handshake_failure, 47 illegal_parameter, 70 protocol_version and 71
  // insufficient_security, all signs that the two sides could not agree. 80 (internal_error) and
  // 48 (unknown_ca) are not about that and must surface as errors.
  struct Case {
    int alert;
    bool switches;
  } cases[] = {{40, true}, {47, true}, {70, true}, {71, true}, {80, false}, {48, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert);
    test::SmtpPlan refuse = plan();
    refuse.alert = c.alert;
    // The refusal comes on the third connection, after the test and the first send have left
    // "pelinar" in the status, so it meets a cached endpoint and not a first contact.
    std::vector<test::SmtpPlan> plans = {plan(), plan(), refuse};
    if (c.switches) plans.push_back(system_plan());
    ScriptedSmtpServer server(plans);
    ASSERT_TRUE(send(server));  // test + send: "pelinar"
    auto r = send(server);
    if (c.switches) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(status_of(server), (core::TlsStatus{"", "", "system"}));
      // Test, first send, refused handshake, repeat over the system's TLS: four connections but
      // two DATA commands, since the refused one never reached SMTP.
      EXPECT_EQ(server.connections(), 4u);
      EXPECT_EQ(server.data_commands(), 2u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display().rfind("SMTP: tls error: ", 0), 0u) << r.error().display();
      // An alert outside the four leaves the earlier record in place, and the count below shows
      // that no further connection was tried.
      EXPECT_EQ(status_of(server)->path, "pelinar");
      EXPECT_EQ(server.connections(), 3u);
      EXPECT_EQ(server.data_commands(), 1u);
    }
    EXPECT_TRUE(server.violations().empty());
  }
}

TEST_F(SendingSmtp, RefusedNoopSendsOverTheSystemTlsAndRecordsNothing) {
  test::SmtpPlan test = plan();
  // TLS and login work here; the test fails at the SMTP level. That says nothing about which stack
  // suits the server, hence the empty status below.
  test.noop_reply = "502 5.5.1 NOOP not allowed";
  ScriptedSmtpServer server({test, system_plan()});
  ASSERT_TRUE(send(server));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_FALSE(status_of(server));
  EXPECT_EQ(server.data_commands(), 1u);
}

TEST_F(SendingSmtp, StarttlsNotOfferedNeverSendsInClear) {
  test::SmtpPlan p = plan(Tls::StartTls);
  p.offer_starttls = false;
  test::SmtpPlan q = system_plan(Tls::StartTls);
  q.offer_starttls = false;
  // Two plans, because the missing STARTTLS on the own stack leads to a try over the system's TLS.
  // Neither connection may go on to a login or a mail command.
  ScriptedSmtpServer server({p, q});
  auto r = send(server, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "SMTP: internal client error: STARTTLS is not supported by this server");
  EXPECT_FALSE(status_of(server));
  for (std::size_t i = 0; i < 2; ++i) {
    auto t = server.transcript(i);
    EXPECT_FALSE(has_line(t, "C: AUTH"));
    EXPECT_FALSE(has_line(t, "C: MAIL"));
  }
}

TEST_F(SendingSmtp, BytesInjectedAfterTheStarttlsReplyAreRefused) {
  test::SmtpPlan p = plan(Tls::StartTls);
  // These bytes follow the 220 reply before TLS begins. A client that kept them in its buffer
  // would later read them as a reply from inside the encrypted session.
  p.after_starttls_220 = "250-injected\r\n";
  test::SmtpPlan q = system_plan(Tls::StartTls);
  q.after_starttls_220 = "250-injected\r\n";
  ScriptedSmtpServer server({p, q});
  auto r = send(server, true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("STARTTLS injection"), std::string::npos) << r.error().display();
  // Both stacks have to stop before the credentials go out, so both transcripts are checked.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(has_line(server.transcript(i), "C: AUTH"));
  EXPECT_EQ(server.data_commands(), 0u);
}

TEST_F(SendingSmtp, ConnectionDroppedAfterTheFinalDotIsNotSentAgain) {
  {  // on the first send, after the test
    test::SmtpPlan drop = plan();
    // With the reply to the final dot lost, the client cannot know whether the server took the
    // message. A repeat could deliver it twice, so one DATA command is the limit, on either path.
    drop.close_after_dot = true;
    ScriptedSmtpServer server({plan(), drop});
    auto r = send(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "SMTP: response error: incomplete response");
    EXPECT_EQ(server.data_commands(), 1u);
    EXPECT_EQ(server.connections(), 2u);
    EXPECT_EQ(status_of(server)->path, "pelinar");  // written before the send
  }
  {  // on the system's TLS
    test::SmtpPlan drop = system_plan();
    drop.close_after_dot = true;
    // The own stack's test uses up the first plan with a failed handshake, so the dropped
    // connection is the system's.
    ScriptedSmtpServer server({system_plan(), drop});
    auto r = send(server);
    ASSERT_FALSE(r);
    EXPECT_EQ(server.data_commands(), 1u);
    EXPECT_EQ(server.connections(), 2u);
  }
}

TEST_F(SendingSmtp, WrongPasswordIsTriedOnBothPathsAndRecordsNothing) {
  test::SmtpPlan p = plan();
  // The status stays empty further down, which shows that the test connection logs in as well: had
  // it skipped AUTH, it would have passed and recorded "pelinar".
  p.accept_auth = false;
  test::SmtpPlan q = system_plan();
  q.accept_auth = false;
  ScriptedSmtpServer server({p, q});
  auto r = send(server);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "SMTP: permanent error (535): 5.7.8 Error: authentication failed");
  EXPECT_FALSE(status_of(server));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(SendingSmtp, CertificateForAnotherHostIsRefusedOnBothStacks) {
  // The certificate names localhost, 127.0.0.1 and 127.0.0.2, not 127.0.0.3.
  ScriptedSmtpServer server({plan(), system_plan()}, "127.0.0.3");
  auto r = send(server, false, "127.0.0.3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display().rfind("SMTP: tls error: ", 0), 0u) << r.error().display();
  // Recorded although the send failed: the own stack's failed handshake moves the endpoint to the
  // system's path, whatever comes of the attempt there.
  EXPECT_EQ(status_of(server, "127.0.0.3")->path, "system");
  EXPECT_EQ(server.connections(), 2u);
  // With implicit TLS the first EHLO follows the handshake, so its absence shows that the client
  // gave up before speaking any SMTP.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(has_line(server.transcript(i), "C: EHLO"));
}

TEST_F(SendingSmtp, UnreachableServer) {
  auto port = test::free_port();
  // Default options are enough, as the refused TCP connection comes before any certificate is
  // looked at.
  auto r = core::smtp_send(SmtpEndpoint{"127.0.0.1", port, false}, kCredentials, kEnvelope, kMessage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "SMTP: Connection error: server odmietol spojenie (Connection refused (os error 111))");
  // A refused connection tells nothing about the server's TLS, so it must leave no record.
  EXPECT_FALSE(core::tls_status_lookup(core::smtp_tls_key("127.0.0.1", port)));
}

// ---------------------------------------------------------------- credentials

core::Account account_for(std::uint16_t port, std::string auth = "heslo", std::string host = "localhost") {
  core::Account a;
  // The tests store the password in the vault under this id, and token requests are logged with
  // it.
  a.id = "acc-1";
  a.name = "Jana Nová";
  a.email = "jana@example.test";
  a.username = "jana";
  a.smtp_host = std::move(host);
  a.smtp_port = port;
  a.smtp_security = core::Security::Tls;
  // Selects the credential: exactly "google" asks for a token, while "heslo" and even "Google"
  // lead to the password in the vault.
  a.auth = std::move(auth);
  return a;
}

core::Outgoing message_to(std::vector<std::string> to) {
  core::Outgoing m;
  m.to = std::move(to);
  m.subject = "Ahoj";
  m.html = "<p>Ahoj</p>";
  return m;
}

TEST_F(SendingSmtp, PasswordFromTheVaultAndTheBytesAnswered) {
  test::MemoryVault vault;
  ASSERT_TRUE(vault.vault.set("acc-1", "heslo"));
  ScriptedSmtpServer server({plan(), plan()});
  core::SendingOptions o;
  o.smtp.transport.trust = test::peers_trust_anchors();
  o.vault = &vault.vault;
  // The recipient carries a display name on purpose: the envelope must hold the bare address, as
  // the RCPT check below shows.
  auto bytes = core::build_and_send_message(account_for(server.port()), message_to({"Peter <p@example.test>"}), o);
  ASSERT_TRUE(bytes) << bytes.error().display();
  ASSERT_EQ(server.messages().size(), 1u);
  // The caller gets back the very bytes the server received, so what it keeps of the message
  // matches what was sent.
  EXPECT_EQ(server.messages()[0], *bytes);
  EXPECT_TRUE(has_line(server.transcript(1), "C: MAIL FROM:<jana@example.test>"));
  EXPECT_TRUE(has_line(server.transcript(1), "C: RCPT TO:<p@example.test>"));
}

TEST_F(SendingSmtp, NothingIsOpenedBeforeTheSecretAndTheMessageAreReady) {
  test::MemoryVault vault;  // empty: no password
  // No plans, as no connection is expected; the count at the end covers all three refused calls.
  ScriptedSmtpServer server({});
  core::SendingOptions o;
  o.smtp.transport.trust = test::peers_trust_anchors();
  o.vault = &vault.vault;
  auto no_password = core::build_and_send_message(account_for(server.port()), message_to({"p@example.test"}), o);
  ASSERT_FALSE(no_password);
  EXPECT_EQ(no_password.error().kind(), core::CoreError::Kind::Keyring);

  // With the password in place, the next two calls get past the vault and fail on the message
  // itself.
  ASSERT_TRUE(vault.vault.set("acc-1", "heslo"));
  // One bad address refuses the whole message, although the second one is valid; it is not sent to
  // the rest.
  auto bad_address = core::build_and_send_message(account_for(server.port()), message_to({"slovo", "p@example.test"}), o);
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error().display(), "SMTP: adresa „slovo“: Missing domain or user");
  auto nobody = core::build_and_send_message(account_for(server.port()), message_to({}), o);
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().display(), "SMTP: missing destination address, invalid envelope");
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(SendingSmtp, GoogleTokensGoOnlyToGooglesHost) {
  test::MemoryVault vault;
  test::FakeTokens tokens({"tok"});
  core::SendingOptions o;
  o.smtp.transport.trust = test::peers_trust_anchors();
  o.vault = &vault.vault;
  o.tokens = &tokens;
  // Another host: refused before a token is asked for.
  auto elsewhere = core::build_and_send_message(account_for(1, "google", "smtp.example.test"), message_to({"p@example.test"}), o);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().display(),
            "SMTP: prístupový token Google sa posiela len na server smtp.gmail.com, nie na smtp.example.test");
  EXPECT_TRUE(tokens.requests.empty());
  // A stand-in is allowed only where the caller names it.
  EXPECT_FALSE(core::google_token_smtp_host_allowed("localhost", o));
  o.google_token_hosts = {"localhost"};
  // Host names are compared without regard to case and to a final dot, so "LOCALHOST." matches
  // "localhost".
  EXPECT_TRUE(core::google_token_smtp_host_allowed("LOCALHOST.", o));
  EXPECT_FALSE(core::google_token_smtp_host_allowed("smtp.example.test", o));
  o.google_token_hosts.clear();
  // "Google" is not "google": a password login.
  auto capital = core::build_and_send_message(account_for(1, "Google", "smtp.example.test"), message_to({"p@example.test"}), o);
  ASSERT_FALSE(capital);
  // The vault is empty, so a keyring error proves that the password path was taken.
  EXPECT_EQ(capital.error().kind(), core::CoreError::Kind::Keyring);
  EXPECT_TRUE(tokens.requests.empty());
  // Google's host but no token: the token's error, no connection.
  test::FakeTokens none({});
  o.tokens = &none;
  auto no_token = core::build_and_send_message(account_for(1, "google", "SMTP.gmail.com."), message_to({"p@example.test"}), o);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().display(), "Zorvelo: token sa nepodarilo získať");
  // One request shows that "SMTP.gmail.com." passed the host check; the refused host above was
  // turned away with none.
  EXPECT_EQ(none.requests.size(), 1u);
}

TEST_F(SendingSmtp, Xoauth2TokenThroughPostfix) {
  PELINAR_NEED_PEER("SMTP_PORT_TLS");
  test::FakeTokens tokens({*test::peer("MAIL_OAUTH_TOKEN")});
  core::SendingOptions o;
  o.smtp.transport.trust = test::peers_trust_anchors();
  o.tokens = &tokens;
  o.google_token_hosts = {"localhost"};  // the peers' Postfix stands in for Google's host
  // The port comes from the environment of the peers as text. The account's address and user are
  // then replaced, since the helper's "jana" belongs to the scripted server.
  core::Account a = account_for(static_cast<std::uint16_t>(std::stoi(*test::peer("SMTP_PORT_TLS"))), "google");
  a.email = "test@example.test";
  a.username = "test";
  auto sent = core::build_and_send_message(a, message_to({"test2@example.test"}), o);
  ASSERT_TRUE(sent) << sent.error().display();
  // No vault is set in the options, so the login rests on the token, asked for once and under the
  // account's id.
  EXPECT_EQ(tokens.requests, std::vector<std::string>{"acc-1"});
}

}  // namespace
