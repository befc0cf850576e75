/*
 * Opens an IMAP session over TLS, trying the library's own stack first and the system's TLS
 * second. Each attempt dials its own TCP connection and, for a STARTTLS endpoint, runs the
 * plaintext upgrade on it before the handshake. The stream that succeeds goes into the Session,
 * and the path used is recorded under the endpoint's key. An error reaches the caller only when
 * the second attempt or the reading of the greeting fails.
 */
#include "pelinar/imap/connect.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "pelinar/core/system_tls.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/tls.hpp"

namespace pelinar::imap {

using core::CoreError;

namespace {

std::string trimmed(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

core::Result<void> starttls_exchange(core::Stream& plain) {
  // The reader and its buffer live only for this exchange: whatever the server sent before the
  // handshake (capabilities, injected commands) goes with them.
  core::LineReader reader(plain);
  std::string greeting;
  auto n = reader.read_line(greeting);
  if (!n) return std::unexpected(core::io_core_error(n.error().message));
  // Only an OK greeting passes: "* PREAUTH" or "* BYE" stops the exchange before a command is
  // sent, and so does an empty line.
  if (greeting.size() < 4 || greeting.rfind("* OK", 0) != 0)
    return std::unexpected(CoreError::imap(fmt::format("server nepozdravil: {}", trimmed(greeting))));
  if (auto w = plain.write_all("V0 STARTTLS\r\n"); !w) return std::unexpected(core::io_core_error(w.error().message));
  for (;;) {
    std::string line;
    auto r = reader.read_line(line);
    if (!r) return std::unexpected(core::io_core_error(r.error().message));
    if (*r == 0) return std::unexpected(CoreError::imap("server zavrel spojenie pri STARTTLS"));
    // Untagged lines may come before the reply to V0, so they are skipped. The first line tagged
    // V0 decides: OK ends the exchange, while NO or BAD becomes an error carrying the server's
    // text.
    if (line.rfind("V0 ", 0) != 0) continue;
    if (line.rfind("V0 OK", 0) == 0) return {};
    return std::unexpected(CoreError::imap(fmt::format("STARTTLS odmietnuté: {}", trimmed(line))));
  }
}

core::Result<core::TcpStream> imap_starttls_connect(const Endpoint& endpoint, const core::Timeouts& timeouts) {
  auto tcp = core::connect_tcp(endpoint.host, endpoint.port, timeouts);
  if (!tcp) return std::unexpected(tcp.error());
  if (endpoint.security == Security::StartTls)
    if (auto r = starttls_exchange(*tcp); !r) return std::unexpected(r.error());  // the socket closes here
  // The move is needed because *tcp is an lvalue inside the Result, which a plain return would try
  // to copy.
  return std::move(*tcp);
}

core::Result<Connection> open_imap_connection(const Endpoint& endpoint, const ConnectOptions& options) {
  const std::string key = core::imap_tls_key(endpoint.host, endpoint.port);
  std::unique_ptr<core::Stream> secured;
  core::TlsStatus status;

  // First attempt: the own stack with the shared configuration.
  std::string first_failure;
  {
    auto tcp = imap_starttls_connect(endpoint, options.timeouts);
    if (!tcp) {
      // A failure at any stage of this attempt, be it connecting, STARTTLS, configuration or
      // handshake, is only kept as text for the log. An empty `secured` is what triggers the
      // second attempt.
      first_failure = tcp.error().display();
    } else {
      auto cfg = core::shared_tls_config(options.trust);
      if (!cfg) {
        first_failure = cfg.error().display();
      } else {
        auto tls = core::tls_connect(std::make_unique<core::TcpStream>(std::move(*tcp)), endpoint.host, *cfg);
        if (!tls) {
          first_failure = tls.error().message;
        } else {
          // The status is read before the move below, which leaves *tls null.
          status = {(*tls)->group(), (*tls)->version(), std::string(core::kTlsPathOwn)};
          secured = std::move(*tls);
        }
      }
    }
  }

  // Second attempt: the system's TLS on a new connection.
  if (!secured) {
    // The host and the failure are outside text: escaped, they cannot forge a second log line.
    std::string line = fmt::format("IMAP {}: naše TLS zlyhalo ({}), skúšam systémové",
                                   core::text::escape_for_log(endpoint.host), core::text::escape_for_log(first_failure));
    if (options.log) options.log(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
    // The first socket was moved into the failed attempt or never opened, so greeting and STARTTLS
    // are repeated from the start.
    auto tcp = imap_starttls_connect(endpoint, options.timeouts);
    if (!tcp) return std::unexpected(tcp.error());
    auto tls = core::system_tls_connect(std::make_unique<core::TcpStream>(std::move(*tcp)), endpoint.host,
                                        options.trust.system_stack);
    if (!tls) return std::unexpected(CoreError::imap(tls.error().display()));
    status = {"", "", std::string(core::kTlsPathSystem)};
    secured = std::move(*tls);
  }
  // Reached only with a secured stream; if both attempts fail, nothing is recorded.
  core::record_imap_tls_status(key, status);

  Connection c{Session(std::move(secured)), status};
  // With implicit TLS the greeting arrives after the handshake and must be taken off the stream
  // before the first command. With STARTTLS it was already read in plaintext, and a second read
  // would wait for a line that is not coming.
  if (endpoint.security == Security::Tls) {
    std::string greeting;
    if (auto r = c.session.read_line(greeting); !r) return std::unexpected(imap_error_to_core(r.error()));
  }
  return c;
}

}  // namespace pelinar::imap
