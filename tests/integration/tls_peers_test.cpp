// Both TLS stacks against real servers: tls_front (OpenSSL 3.5 with one group or version each)
// and Dovecot (OpenSSL 3.0, no ML-KEM). The peers' test CA is trusted only where a case hands it
// in as extra anchors.
#include <gtest/gtest.h>

#include "pelinar/core/net.hpp"
#include "pelinar/core/system_tls.hpp"
#include "pelinar/core/tls.hpp"
#include "test_support.hpp"
#include "test_trust.hpp"

using namespace pelinar::core;
using pelinar::test::peer;
using pelinar::test::peers_trust_anchors;

namespace {

// The variable must hold a decimal port: the result of peer() is dereferenced unchecked, std::stoi
// throws on other text, and the cast keeps only 16 bits.
std::uint16_t port_of(const char* key) { return static_cast<std::uint16_t>(std::stoi(*peer(key))); }

// gtest's fatal ASSERT macros need a function returning void, so a failed connect is recorded with
// EXPECT and passed on as null.
std::unique_ptr<Stream> tcp(const std::string& host, std::uint16_t port) {
  auto s = connect_tcp(host, port);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  if (!s) return nullptr;
  return std::make_unique<TcpStream>(std::move(*s));
}

// Either error is empty and the other two describe the handshake, or error has the text and they
// are empty.
struct Negotiated {
  std::string group, version, error;
};

Negotiated own(const char* port_key, TlsProfile profile, const std::string& name = "localhost") {
  auto cfg = profile == TlsProfile::Shared ? shared_tls_config(peers_trust_anchors())
                                           : pq_only_tls_config(peers_trust_anchors());
  auto s = tcp("127.0.0.1", port_of(port_key));
  if (!s) return {"", "", "no tcp"};
  auto t = tls_connect(std::move(s), name, *cfg);
  if (!t) return {"", "", t.error().message};
  // The stream carries data after the handshake.
  EXPECT_TRUE((*t)->write_all("ping\n"));
  return {(*t)->group(), (*t)->version(), ""};
}

// A read error comes back as text starting with "ERR ", so a caller's test for a leading "* OK"
// fails on it too.
std::string read_line(Stream& s) {
  LineReader r(s);
  std::string line;
  auto n = r.read_line(line);
  return n ? line : "ERR " + n.error().message;
}

}  // namespace

TEST(TlsFront, SharedConfigGetsTheHybridGroupFromAPostQuantumServer) {
  PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");
  auto n = own("TLS_FRONT_PQ_PORT", TlsProfile::Shared);
  EXPECT_EQ(n.error, "");
  EXPECT_EQ(n.group, "X25519MLKEM768");
  EXPECT_EQ(n.version, "TLSv1_3");
}

// Both fronts lack the hybrid group and give X25519; only the version differs. With TLS 1.2 the
// group is the curve of the ECDHE exchange.
TEST(TlsFront, SharedConfigFallsBackToClassicalGroups) {
  PELINAR_NEED_PEER("TLS_FRONT_TLS12_PORT");
  auto n12 = own("TLS_FRONT_TLS12_PORT", TlsProfile::Shared);
  EXPECT_EQ(n12.error, "");
  EXPECT_EQ(n12.group, "X25519");
  EXPECT_EQ(n12.version, "TLSv1_2");
  auto n13 = own("TLS_FRONT_X25519_PORT", TlsProfile::Shared);
  EXPECT_EQ(n13.error, "");
  EXPECT_EQ(n13.group, "X25519");
  EXPECT_EQ(n13.version, "TLSv1_3");
}

// The hybrid front comes first to show that this profile can connect at all, so the two refusals
// after it can be put down to the missing group.
TEST(TlsFront, PostQuantumConfigConnectsOnlyWithTheHybridGroup) {
  PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");
  auto pq = own("TLS_FRONT_PQ_PORT", TlsProfile::PostQuantum);
  EXPECT_EQ(pq.error, "");
  EXPECT_EQ(pq.group, "X25519MLKEM768");
  for (const char* key : {"TLS_FRONT_X25519_PORT", "TLS_FRONT_TLS12_PORT"}) {
    auto n = own(key, TlsProfile::PostQuantum);
    EXPECT_NE(n.error, "") << key;
    // own() also fills error with "no tcp" when the connection fails. OpenSSL's "SSL routines" in
    // the text shows that it was the TLS step that failed.
    EXPECT_NE(n.error.find("SSL routines"), std::string::npos) << key << ": " << n.error;
  }
}

TEST(TlsFront, TheSystemTlsCannotSpeakPostQuantumOnly) {
  PELINAR_NEED_PEER("TLS_FRONT_PQ_PORT");
  auto r = system_tls_connect(tcp("127.0.0.1", port_of("TLS_FRONT_PQ_PORT")), "localhost",
                              peers_trust_anchors().system_stack);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().tls(), nullptr);
  EXPECT_LT(r.error().tls()->code, 0);
  // rfind from position 0 can match only at the start, so 0 means the text begins with this
  // prefix.
  EXPECT_EQ(r.error().display().rfind("TLS: ", 0), 0u) << r.error().display();
}

TEST(TlsDovecot, OwnStackNegotiatesClassicalGroupWithAnOpenSsl30Server) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  auto cfg = shared_tls_config(peers_trust_anchors());
  auto t = tls_connect(tcp(*peer("IMAP_HOST"), port_of("IMAP_PORT_TLS")), *peer("IMAP_HOST"), *cfg);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ((*t)->version(), "TLSv1_3");
  EXPECT_EQ((*t)->group(), "X25519");
  // An IMAP server speaks first, so its greeting proves that data arrives through the encrypted
  // stream without the test sending anything.
  EXPECT_EQ(read_line(**t).rfind("* OK", 0), 0u);
}

TEST(TlsDovecot, SystemTlsConnectsWithTheTestCa) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  const std::string ca = peers_trust_anchors().system_stack;
  auto r = system_tls_connect(tcp(*peer("IMAP_HOST"), port_of("IMAP_PORT_TLS")), *peer("IMAP_HOST"), ca);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_NE((*r)->description().find("TLS1."), std::string::npos);
  EXPECT_EQ(read_line(**r).rfind("* OK", 0), 0u);
  // By IP address: no SNI, the certificate's IP entry is checked.
  auto ip = system_tls_connect(tcp("127.0.0.1", port_of("IMAP_PORT_TLS")), "127.0.0.1", ca);
  EXPECT_TRUE(ip) << ip.error().display();
}

// The test CA is trusted here and other cases accept this same server, so the wrong name is the
// only reason left to refuse it.
TEST(TlsDovecot, BothStacksRefuseACertificateForAnotherHost) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  const auto trust = peers_trust_anchors();
  auto cfg = shared_tls_config(trust);
  auto own_r = tls_connect(tcp("127.0.0.1", port_of("IMAP_PORT_TLS")), "mail.other.test", *cfg);
  ASSERT_FALSE(own_r);
  EXPECT_TRUE(own_r.error().message.starts_with("certifikát servera nie je dôveryhodný (")) << own_r.error().message;
  EXPECT_NE(own_r.error().message.find("certificate verify failed"), std::string::npos) << own_r.error().message;
  EXPECT_NE(own_r.error().message.find("hostname mismatch"), std::string::npos) << own_r.error().message;
  auto own_ip = tls_connect(tcp("127.0.0.1", port_of("IMAP_PORT_TLS")), "127.0.0.9", *cfg);
  ASSERT_FALSE(own_ip);
  EXPECT_NE(own_ip.error().message.find("IP address mismatch"), std::string::npos) << own_ip.error().message;

  auto sys = system_tls_connect(tcp("127.0.0.1", port_of("IMAP_PORT_TLS")), "mail.other.test", trust.system_stack);
  ASSERT_FALSE(sys);
  ASSERT_NE(sys.error().tls(), nullptr);
  EXPECT_NE(sys.error().display().find("certificate"), std::string::npos) << sys.error().display();
}

// The counterpart of the accepting cases: it fails if a stack trusts this CA from elsewhere or
// skips the chain check.
TEST(TlsDovecot, WithoutTheTestCaBothStacksRefuseTheServer) {
  PELINAR_NEED_PEER("IMAP_PORT_TLS");
  // The same connections as above, with no anchors beside each stack's own.
  auto cfg = shared_tls_config({});
  auto own_r = tls_connect(tcp(*peer("IMAP_HOST"), port_of("IMAP_PORT_TLS")), *peer("IMAP_HOST"), *cfg);
  auto sys = system_tls_connect(tcp(*peer("IMAP_HOST"), port_of("IMAP_PORT_TLS")), *peer("IMAP_HOST"), {});
  ASSERT_FALSE(own_r);
  EXPECT_NE(own_r.error().message.find("unable to get local issuer certificate"), std::string::npos)
      << own_r.error().message;
  ASSERT_FALSE(sys);
  EXPECT_EQ(sys.error().display().rfind("TLS: certifikát servera nie je dôveryhodný (Error in the certificate verification.", 0), 0u) << sys.error().display();
}
