// Opening a secured IMAP connection: TCP, implicit TLS or STARTTLS, the own TLS stack first and
// the system's TLS as the fall-back, the TLS status cache entry, and the greeting.
//
// Owns: the order of the two attempts (any failure of the first one up to the end of its
// handshake — resolution, connect, STARTTLS, server name, certificate — makes the second one run
// on a new connection; failures after the handshake never do), the STARTTLS exchange, and the
// recording of what was negotiated. Login is the caller's (the session layer's) business.
//
// Safety: with STARTTLS every byte and capability read before the handshake is thrown away with
// the plain-text line buffer, and nothing but "V0 STARTTLS" is sent in clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/net.hpp"
#include "pelinar/core/tls_status.hpp"
#include "pelinar/core/trust_anchors.hpp"
#include "pelinar/imap/client.hpp"

namespace pelinar::imap {

enum class Security { Tls, StartTls };

struct Endpoint {
  std::string host;  // as the account stores it: the TLS name and the cache key
  std::uint16_t port = 993;
  Security security = Security::Tls;
};

struct ConnectOptions {
  core::Timeouts timeouts;
  // Trusted beside each stack's own anchors: none in the program.
  core::ExtraTrustAnchors trust;
  // Receives the fall-back line; standard error when empty.
  std::function<void(std::string_view line)> log;
};

// A secured connection, greeting read, not logged in.
struct Connection {
  Session session;
  core::TlsStatus tls;  // what was recorded in the TLS status cache
};

// The plain-text STARTTLS exchange on a fresh connection: the greeting must begin "* OK"
// (else Imap "server nepozdravil: {}"), then "V0 STARTTLS" is sent and lines are read until
// one begins "V0 " ("V0 OK…" succeeds, else Imap "STARTTLS odmietnuté: {}"); end of stream is
// Imap "server zavrel spojenie pri STARTTLS", a read or write failure Other "súbor: {}".
core::Result<void> starttls_exchange(core::Stream& plain);

// TCP connect (and the STARTTLS exchange for Security::StartTls).
core::Result<core::TcpStream> imap_starttls_connect(const Endpoint& endpoint, const core::Timeouts& timeouts = {});

// Both attempts as described above; records "imap:{host}:{port}" after the handshake that
// succeeded and reads the greeting for implicit TLS. Failures: the second attempt's connect
// error, Imap "TLS: {}" for the system TLS handshake, Imap with the IMAP text for the greeting.
core::Result<Connection> open_imap_connection(const Endpoint& endpoint, const ConnectOptions& options = {});

}  // namespace pelinar::imap
