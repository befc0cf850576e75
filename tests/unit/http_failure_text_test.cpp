// The common failures of libcurl, the resolver and the sockets said in Slovak before the
// library's own text, decided by the failure's code; every other failure keeps the library's text.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pelinar/core/failure_text.hpp"
#include "pelinar/core/http.hpp"
#include "pelinar/core/net.hpp"

namespace pelinar::core {
namespace {

// A loopback port nobody listens on right now (the kernel's pick, released again).
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves sin_port at 0, which makes bind ask the kernel for a free port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // s_addr is held in network byte order, hence htonl; the loopback address keeps the socket off
  // the other interfaces.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads len as the size of the buffer and writes the real size back, so it has to be
  // set before the call.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel's choice sits in the address in network byte order, while the caller prints it in a
  // URL and needs host order. Nothing holds the port once the socket is closed, so the number
  // should be used straight away.
  return ntohs(a.sin_port);
}

// The expected form is the sentence, a space and the library's text in parentheses. The last two
// rows leave that pattern: an empty text must not produce empty parentheses, and a text that
// already carries the sentence must come back unchanged instead of being wrapped twice.
TEST(FailureText, SentenceFirstLibraryTextInParentheses) {
  struct Case {
    CommonFailure failure;
    std::string library;
    std::string said;
  } cases[] = {
      {CommonFailure::NameNotFound, "Could not resolve host: zorvelo.example",
       "server s týmto názvom sa nenašiel (Could not resolve host: zorvelo.example)"},
      {CommonFailure::Refused, "Connection refused (os error 111)",
       "server odmietol spojenie (Connection refused (os error 111))"},
      {CommonFailure::TimedOut, "Operation timed out after 20001 milliseconds with 0 bytes received",
       "server neodpovedal včas (Operation timed out after 20001 milliseconds with 0 bytes received)"},
      {CommonFailure::UntrustedCertificate, "SSL certificate problem: self-signed certificate",
       "certifikát servera nie je dôveryhodný (SSL certificate problem: self-signed certificate)"},
      {CommonFailure::NoApplicationForFile, "No application is registered as handling this file",
       "žiadna aplikácia v počítači nevie otvoriť tento typ súboru (No application is registered as handling this file)"},
      {CommonFailure::NoApplicationForLink, "Operation not supported",
       "žiadna aplikácia v počítači nevie otvoriť tento odkaz (Operation not supported)"},
      // Nothing from the library: the sentence alone.
      {CommonFailure::NameNotFound, "", "server s týmto názvom sa nenašiel"},
      // Handed up through a second layer: said once.
      {CommonFailure::Refused, "server odmietol spojenie (Connection refused (os error 111))",
       "server odmietol spojenie (Connection refused (os error 111))"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the library's text
  // printed with it tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(said_in_slovak(c.failure, c.library), c.said) << c.library;
}

// For CURLE_COULDNT_CONNECT the code alone is not enough: the refused and the timed-out row both
// end in "Couldn't connect to server", and only ECONNREFUSED or ETIMEDOUT tells them apart. The
// same code with ENETUNREACH must return the text untouched.
TEST(FailureText, LibcurlCodes) {
  struct Case {
    CURLcode code;
    // The type matches CURLINFO_OS_ERRNO, which libcurl reports as a long. It is 0 in the rows
    // where the curl code decides by itself.
    long os_errno;
    std::string text;
    std::string said;
  } cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: sync.example",
       "server s týmto názvom sa nenašiel (Could not resolve host: sync.example)"},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "server odmietol spojenie (Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server)"},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "Failed to connect to 192.0.2.1 port 443 after 130 s: Couldn't connect to server",
       "server neodpovedal včas (Failed to connect to 192.0.2.1 port 443 after 130 s: Couldn't connect to server)"},
      {CURLE_OPERATION_TIMEDOUT, 0, "Operation timed out after 20001 milliseconds with 0 bytes received",
       "server neodpovedal včas (Operation timed out after 20001 milliseconds with 0 bytes received)"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, "SSL certificate problem: unable to get local issuer certificate",
       "certifikát servera nie je dôveryhodný (SSL certificate problem: unable to get local issuer certificate)"},
      {CURLE_SSL_ISSUER_ERROR, 0, "SSL: issuer check failed", "certifikát servera nie je dôveryhodný (SSL: issuer check failed)"},
      // Everything else is libcurl's own text.
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "Failed to connect to 192.0.2.1 port 443: Network is unreachable",
       "Failed to connect to 192.0.2.1 port 443: Network is unreachable"},
      {CURLE_RECV_ERROR, ECONNRESET, "Recv failure: Connection reset by peer", "Recv failure: Connection reset by peer"},
      {CURLE_SSL_CONNECT_ERROR, 0, "OpenSSL: error:0A000410:SSL routines::ssl/tls alert handshake failure",
       "OpenSSL: error:0A000410:SSL routines::ssl/tls alert handshake failure"},
      {CURLE_GOT_NOTHING, 0, "Empty reply from server", "Empty reply from server"},
  };
  for (const auto& c : cases) EXPECT_EQ(curl_failure_text(c.code, c.os_errno, c.text), c.said) << c.text;
}

// The expected texts are built with gai_strerror at run time, so the rows check the choice of
// sentence and not the wording of the C library. EAI_AGAIN and EAI_FAIL get the same sentence as
// an unknown name.
TEST(FailureText, ResolverCodes) {
  struct Case {
    int gai;
    // Matters for EAI_SYSTEM, which says that the real cause is in errno: with EMFILE the row
    // expects the system's text for EMFILE, not the one for the resolver's code.
    int saved_errno;
    std::string said;
  } cases[] = {
      {EAI_NONAME, 0, std::string("server s týmto názvom sa nenašiel (") + gai_strerror(EAI_NONAME) + ")"},
      {EAI_NODATA, 0, std::string("server s týmto názvom sa nenašiel (") + gai_strerror(EAI_NODATA) + ")"},
      {EAI_AGAIN, 0, std::string("server s týmto názvom sa nenašiel (") + gai_strerror(EAI_AGAIN) + ")"},
      {EAI_FAIL, 0, std::string("server s týmto názvom sa nenašiel (") + gai_strerror(EAI_FAIL) + ")"},
      {EAI_SYSTEM, EMFILE, os_error_text(EMFILE)},
      {EAI_MEMORY, 0, gai_strerror(EAI_MEMORY)},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver_failure_text(c.gai, c.saved_errno), c.said) << c.gai;
  // Written out in full because the rows above call gai_strerror themselves and would not notice a
  // change in the final wording.
  EXPECT_EQ(resolver_failure_text(EAI_NONAME, 0), "server s týmto názvom sa nenašiel (Name or service not known)");
}

// The numbers 111, 110 and 113 are Linux errno values, so these expectations hold on Linux.
// EHOSTUNREACH has no Slovak sentence and comes back as the system's text with its number, without
// outer parentheses.
TEST(FailureText, ConnectErrors) {
  EXPECT_EQ(connect_failure_text(ECONNREFUSED), "server odmietol spojenie (Connection refused (os error 111))");
  EXPECT_EQ(connect_failure_text(ETIMEDOUT), "server neodpovedal včas (Connection timed out (os error 110))");
  EXPECT_EQ(connect_failure_text(EHOSTUNREACH), "No route to host (os error 113)");
}

// The real failures behind the tables: a port where nothing listens, through the TCP connect and
// through libcurl.
TEST(FailureText, ARefusedConnectionIsSaidInSlovak) {
  // One port serves both halves, so the two paths meet the same refusal.
  std::uint16_t port = closed_port();
  auto tcp = connect_tcp("127.0.0.1", port);
  // ASSERT, because error() may be read only from a failed result.
  ASSERT_FALSE(tcp);
  // display() puts "súbor: " before the message; the libcurl half below compares the bare message,
  // which has no such prefix.
  EXPECT_EQ(tcp.error().display(), "súbor: server odmietol spojenie (Connection refused (os error 111))");

  HttpSettings s;
  // Bounds the request, so a connection that is neither refused nor accepted cannot hold up the
  // test run.
  s.total_timeout = std::chrono::seconds(5);
  auto r = HttpAgent(s).send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}});
  ASSERT_FALSE(r);
  // Just the start and the end are compared, since the middle of libcurl's text holds the port and
  // the elapsed milliseconds, which change from run to run.
  EXPECT_TRUE(r.error().message.starts_with("server odmietol spojenie (Failed to connect to 127.0.0.1 port "))
      << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(")")) << r.error().message;
}

}  // namespace
}  // namespace pelinar::core
