// The STARTTLS exchange against scripted servers, and connection failures that need no server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pelinar/core/tls_status.hpp"
#include "pelinar/imap/connect.hpp"
#include "script_stream.hpp"

using namespace pelinar;
using pelinar::test::Script;
using pelinar::test::ScriptStream;

// Plays the server side of a STARTTLS exchange from a script, then opens connections to a loopback
// port where nothing listens. The script is moved into the stream, so the exchange tests judge it
// by its result, its error text or a state handle taken from the stream beforehand. The connection
// tests collect log lines through a callback: the failed first attempt shows up there, while the
// returned error belongs to the attempt that follows.
TEST(ImapStarttls, ExchangeSkipsUntaggedLinesAndDropsWhatCameBeforeTheHandshake) {
  Script s;
  s.S("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] Dovecot ready.")
      .C("V0 STARTTLS")
      .S("* CAPABILITY IMAP4rev1 AUTH=PLAIN")
      // An injected line right after the OK, in the same packet, must not survive into TLS.
      .raw("V0 OK Begin TLS negotiation now.\r\n* OK injected\r\n");
  // Reads of up to 8192 bytes let the tagged OK and the injected line arrive together, so the
  // exchange already holds the extra bytes when it recognises the OK.
  ScriptStream stream(std::move(s), 8192);
  auto state = stream.state();
  ASSERT_TRUE(imap::starttls_exchange(stream));
  EXPECT_TRUE(state->done());
  char c;
  EXPECT_EQ(*stream.read(std::span<char>(&c, 1)), 0u);  // nothing left for the handshake to see
}

TEST(ImapStarttls, FailureTexts) {
  struct Case {
    Script script;
    const char* text;
  };
  // A greeting other than OK fails before any command is sent. In the last row the stream ends
  // inside the tagged line, and "V0" without its line end counts as a closed connection, not as a
  // refusal.
  Case cases[] = {
      {Script().S("* BYE Too many connections"), "IMAP: server nepozdravil: * BYE Too many connections"},
      {Script().S("* O"), "IMAP: server nepozdravil: * O"},
      {Script().S("* OK hi").C("V0 STARTTLS").S("* CAPABILITY IMAP4rev1").S("V0 NO not now"),
       "IMAP: STARTTLS odmietnuté: V0 NO not now"},
      {Script().S("* OK hi").C("V0 STARTTLS").S("V0 BAD what"), "IMAP: STARTTLS odmietnuté: V0 BAD what"},
      {Script().S("* OK hi").C("V0 STARTTLS"), "IMAP: server zavrel spojenie pri STARTTLS"},
      {Script().S("* OK hi").C("V0 STARTTLS").raw("V0"), "IMAP: server zavrel spojenie pri STARTTLS"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One byte per read makes the exchange put every line together from fragments.
    ScriptStream stream(std::move(c.script), 1);
    auto r = imap::starttls_exchange(stream);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.text);
  }
}

namespace {
// Port 0 in the zeroed address lets the kernel pick a free port. The socket never listens and is
// closed before the number is returned, so a connect to it is refused.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}
}  // namespace

// A host from outside cannot forge a log line, nor reach the host before a NUL.
TEST(ImapConnect, TheFallBackLineEscapesTheHostAndANulHostIsRefused) {
  // The explicit length 22 (9 + 2 + 10 + 1) keeps the final NUL, which a plain C string would
  // lose.
  imap::Endpoint ep{std::string("127.0.0.1\r\nIMAP x: ok\0", 22), closed_port(), imap::Security::Tls};
  std::vector<std::string> lines;
  imap::ConnectOptions opts;
  opts.log = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = imap::open_imap_connection(ep, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "súbor: neplatný názov servera");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "IMAP 127.0.0.1\\r\\nIMAP x: ok\\x00: naše TLS zlyhalo (súbor: neplatný názov servera), skúšam systémové");
}

TEST(ImapConnect, AnUnreachableServerIsTriedTwiceAndReportsTheSecondError) {
  imap::Endpoint ep{"127.0.0.1", closed_port(), imap::Security::Tls};
  std::vector<std::string> lines;
  imap::ConnectOptions opts;
  opts.log = [&](std::string_view l) { lines.emplace_back(l); };
  auto r = imap::open_imap_connection(ep, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "súbor: server odmietol spojenie (Connection refused (os error 111))");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "IMAP 127.0.0.1: naše TLS zlyhalo (súbor: server odmietol spojenie (Connection refused (os error 111))), skúšam systémové");
  // A connection that failed on both attempts must leave no TLS status stored for this host and
  // port.
  EXPECT_FALSE(core::tls_status_lookup(core::imap_tls_key("127.0.0.1", ep.port)));
}
