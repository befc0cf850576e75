// The IMAP connection and protocol layer against the real Dovecot: implicit TLS and STARTTLS
// through the own stack, the fall-back to the system's TLS, login, XOAUTH2, and a literal round
// trip through APPEND and FETCH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "pelinar/core/tls_status.hpp"
#include "pelinar/imap/connect.hpp"
#include "pelinar/imap/mutf7.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar;
using pelinar::test::peer;

namespace {

// Dereferences peer() without a check, so a test has to pass PELINAR_NEED_PEER before it builds an
// endpoint. The port variable must hold a number, as std::stoi throws on other text.
imap::Endpoint implicit_tls() {
  return {*peer("IMAP_HOST"), static_cast<std::uint16_t>(std::stoi(*peer("IMAP_PORT_TLS"))), imap::Security::Tls};
}
// STARTTLS has a host variable of its own, so both parts of the TLS status key can differ from
// those of implicit_tls().
imap::Endpoint starttls() {
  return {*peer("IMAP_STARTTLS_HOST"), static_cast<std::uint16_t>(std::stoi(*peer("IMAP_PORT_STARTTLS"))),
          imap::Security::StartTls};
}

// Connections that trust the peers' CA beside each stack's anchors, as start-up's services make them.
imap::ConnectOptions trusting_peers() {
  imap::ConnectOptions o;
  o.trust = test::peers_trust_anchors();
  return o;
}

// Gives success a fixed text, so a comparison with an expected error fails readably when the call
// went through. A refused login reads "IMAP: No Response: Authentication failed.".
template <class T>
std::string text(const imap::ImapResult<T>& r) {
  return r ? "(ok)" : imap::imap_error_to_core(r.error()).display();
}

}  // namespace

TEST(ImapDovecot, ImplicitTlsOverTheOwnStack) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  auto ep = implicit_tls();
  std::vector<std::string> log;
  imap::ConnectOptions opts = trusting_peers();
  // Copies each line out of the view into a string the test owns. The callback holds log by
  // reference, so log has to outlive the connecting call.
  opts.log = [&](std::string_view l) { log.emplace_back(l); };
  auto c = imap::open_imap_connection(ep, opts);
  ASSERT_TRUE(c) << c.error().display();
  // An empty log shows the own stack did the work: a fall-back writes one line, as the fall-back
  // test below checks.
  EXPECT_TRUE(log.empty());
  core::TlsStatus expected{"X25519", "TLSv1_3", "pelinar"};  // Dovecot's OpenSSL 3.0 has no ML-KEM
  EXPECT_EQ(c->tls, expected);
  // The status is kept twice, on the connection and in a lookup by host and port; both must agree.
  EXPECT_EQ(core::tls_status_lookup(core::imap_tls_key(ep.host, ep.port)), expected);
  auto& s = c->session;
  ASSERT_TRUE(s.login(*peer("MAIL_USER"), *peer("MAIL_PASSWORD")));
  // LOGIN took tag 1, so nothing tagged was sent before it.
  EXPECT_EQ(s.tag(), 1u);
  auto caps = s.capability();
  ASSERT_TRUE(caps) << text(caps);
  // UIDPLUS is the extension that brings UID EXPUNGE, which the literal test uses to remove its
  // message.
  EXPECT_NE(std::find(caps->begin(), caps->end(), "UIDPLUS"), caps->end());
  auto list = s.list(std::nullopt, "*");
  ASSERT_TRUE(list) << text(list);
  bool inbox = false;
  for (const auto& e : *list) inbox = inbox || e.name == "INBOX";
  EXPECT_TRUE(inbox);
  auto sel = s.select("INBOX");
  ASSERT_TRUE(sel) << text(sel);
  EXPECT_TRUE(sel->uid_validity);
  auto st = s.status("INBOX", "(UNSEEN MESSAGES)");
  ASSERT_TRUE(st) << text(st);
  EXPECT_TRUE(s.logout());
}

TEST(ImapDovecot, StarttlsOverTheOwnStack) {
  PELINAR_NEED_PEER("IMAP_PORT_STARTTLS");
  auto ep = starttls();
  auto c = imap::open_imap_connection(ep, trusting_peers());
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->tls.path, "pelinar");
  EXPECT_EQ(c->tls.version, "TLSv1_3");
  EXPECT_EQ(core::tls_status_lookup(core::imap_tls_key(ep.host, ep.port))->path, "pelinar");
  // The greeting was read before STARTTLS; the first command is a1.
  EXPECT_TRUE(c->session.login(*peer("MAIL_USER"), *peer("MAIL_PASSWORD")));
  EXPECT_TRUE(c->session.logout());
}

// The trust given here lets only the system's TLS verify the peer. The own stack must fail on the
// certificate, log one line, and still leave a usable session, for both ways of starting TLS.
TEST(ImapDovecot, FallsBackToTheSystemTlsForARootTheBuiltInStoreLacks) {
  PELINAR_NEED_PEER("IMAP_PORT_STARTTLS");
  for (auto ep : {implicit_tls(), starttls()}) {
    std::vector<std::string> log;
    imap::ConnectOptions opts;
    opts.trust = test::peers_ca_for_system_tls_only();
    opts.log = [&](std::string_view l) { log.emplace_back(l); };
    auto c = imap::open_imap_connection(ep, opts);
    ASSERT_TRUE(c) << c.error().display();
    ASSERT_EQ(log.size(), 1u);
    // rfind from position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(log[0].rfind("IMAP " + ep.host + ": naše TLS zlyhalo (", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("certificate verify failed"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("), skúšam systémové"), std::string::npos) << log[0];
    // Over the system's TLS only the path is recorded; group and version stay empty.
    core::TlsStatus system{"", "", "system"};
    EXPECT_EQ(core::tls_status_lookup(core::imap_tls_key(ep.host, ep.port)), system);
    EXPECT_TRUE(c->session.login(*peer("MAIL_USER"), *peer("MAIL_PASSWORD")));
    EXPECT_TRUE(c->session.logout());
  }
  // A later own-stack connection replaces the entry again.
  auto ep = implicit_tls();
  ASSERT_TRUE(imap::open_imap_connection(ep, trusting_peers()));
  EXPECT_EQ(core::tls_status_lookup(core::imap_tls_key(ep.host, ep.port))->path, "pelinar");
}

TEST(ImapDovecot, RefusedLoginsAndXoauth2) {
  PELINAR_NEED_PEER("MAIL_OAUTH_TOKEN");
  auto c = imap::open_imap_connection(implicit_tls(), trusting_peers());
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(text(c->session.login(*peer("MAIL_USER"), "wrong")), "IMAP: No Response: Authentication failed.");

  const std::string user = *peer("MAIL_USER");
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // joined, it would swallow the "a" of "auth".
  auto payload = [&](const std::string& token) { return "user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01"; };
  // A refused token: Dovecot sends its JSON challenge, gets the same answer again, then NO.
  auto bad = c->session.authenticate("XOAUTH2", [&](std::string_view) { return payload("stale-token"); });
  // A success would read "(ok)" and miss this prefix, so the check also proves the refusal.
  EXPECT_EQ(text(bad).rfind("IMAP: No Response: ", 0), 0u) << text(bad);
  // The retry on the same connection succeeds.
  auto ok = c->session.authenticate("XOAUTH2", [&](std::string_view) { return payload(*peer("MAIL_OAUTH_TOKEN")); });
  EXPECT_TRUE(ok) << text(ok);
  // One LOGIN and two AUTHENTICATE commands make three; the answers to the challenge take no tag.
  EXPECT_EQ(c->session.tag(), 3u);
  EXPECT_TRUE(c->session.logout());
}

TEST(ImapDovecot, LiteralRoundTripThroughAppendAndFetch) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  auto c = imap::open_imap_connection(implicit_tls(), trusting_peers());
  ASSERT_TRUE(c) << c.error().display();
  auto& s = c->session;
  ASSERT_TRUE(s.login(*peer("MAIL_USER"), *peer("MAIL_PASSWORD")));
  // The accents and quotes exercise mailbox name encoding and quoting. std::rand is not seeded
  // here, so the process id is what sets runs apart.
  const std::string folder = "Skúška \"vrstvy\" " + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  const std::string mbox = imap::encode_mailbox_name(folder);
  ASSERT_TRUE(s.create(mbox)) << folder;
  std::string body = "From: a@example.test\r\nSubject: =?utf-8?q?Ahoj?=\r\n\r\n";
  // Each line has 28 bytes plus its digits, as the nine accented letters take two bytes each. With
  // the 51 bytes of header the body comes to 62941 bytes.
  for (int i = 0; i < 2000; ++i) body += "riadok " + std::to_string(i) + " ľščťžýáíé\r\n";
  ASSERT_TRUE(s.append(mbox, "(\\Seen)", body));
  auto list = s.list(std::nullopt, mbox);
  ASSERT_TRUE(list);
  // The name holds no LIST wildcard, so as a pattern it matches just this folder.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(imap::decode_mailbox_name((*list)[0].name), folder);
  auto sel = s.select(mbox);
  ASSERT_TRUE(sel) << text(sel);
  EXPECT_EQ(sel->exists, 1u);
  auto uids = s.uid_search("ALL");
  ASSERT_TRUE(uids);
  ASSERT_EQ(uids->size(), 1u);
  // PEEK fetches the body without setting \Seen, so the flag checked below can only come from the
  // APPEND.
  auto f = s.uid_fetch(std::to_string(*uids->begin()), "(UID RFC822.SIZE FLAGS BODY.PEEK[])");
  ASSERT_TRUE(f) << text(f);
  ASSERT_EQ(f->size(), 1u);
  EXPECT_EQ((*f)[0].uid, *uids->begin());
  // Both sides count bytes, not characters; a changed line ending or re-encoded letter would show
  // here.
  EXPECT_EQ((*f)[0].size, body.size());
  EXPECT_EQ((*f)[0].body_section("")->data.raw(), body);
  EXPECT_EQ((*f)[0].flags[0].kind, imap::MessageFlag::Kind::Seen);
  // UID EXPUNGE removes only messages already marked \Deleted, so the STORE has to come first.
  EXPECT_TRUE(s.uid_store(std::to_string(*uids->begin()), "+FLAGS.SILENT (\\Deleted)"));
  auto gone = s.uid_expunge(std::to_string(*uids->begin()));
  ASSERT_TRUE(gone) << text(gone);
  EXPECT_EQ(gone->size(), 1u);
  EXPECT_TRUE(s.logout());
}
