// The security overview: one graded line per network endpoint the program talks to.
//
// Owns: the list of endpoints (the product's own servers, every account's IMAP and SMTP server,
// every DAV account's servers, deduplicated), the bare TLS handshake that probes one endpoint
// (shared configuration, 6 s to connect, 8 s per read, first resolved address only), and the
// grading rules. Mail endpoints are graded from the TLS status cache when the last connection
// tells the answer; STARTTLS ports (25, 143, 587) are never probed. All probes run at once, one
// thread per endpoint; the answer keeps the endpoints' order. Nothing is cached between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelinar/core/accounts.hpp"
#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/own_servers.hpp"
#include "pelinar/core/profile.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/tls_status.hpp"
#include "pelinar/core/trust_anchors.hpp"

namespace pelinar::core {

enum class ProbeKind { OwnServer, Imap, Smtp, Dav };

struct ProbeTarget {
  std::string skupina;
  std::string nazov;
  std::string host;
  std::uint16_t port = 0;
  ProbeKind kind = ProbeKind::OwnServer;
  bool operator==(const ProbeTarget&) const = default;
};

struct SecurityRow {
  std::string skupina;
  std::string nazov;
  std::string adresa;  // "{host}:{port}"
  std::string uroven;  // "pq", "klasicke", "system" or "chyba"
  std::string popis;
  std::string detail;
  bool operator==(const SecurityRow&) const = default;
};

// What a handshake negotiated, in the TLS layer's spellings (empty when not reported).
struct NegotiatedTls {
  std::string group;
  std::string version;
};
// A probe: the negotiated values, or the failure text.
using ProbeResult = std::expected<NegotiatedTls, std::string>;
using ProbeFn = std::function<ProbeResult(const std::string& host, std::uint16_t port)>;
using StatusLookupFn = std::function<std::optional<TlsStatus>(const std::string& key)>;

// Host and port of a URL or of a bare "host[:port]" (user information and path dropped; a text
// after the last ":" that is not a port keeps the whole text as the host with port 443).
std::optional<std::pair<std::string, std::uint16_t>> url_host(std::string_view url);

// The endpoints in answer order: sync server, update server, the companion server when paired,
// then per account IMAP and SMTP, then per DAV account CardDAV and CalDAV, each host:port once
// per kind.
std::vector<ProbeTarget> security_targets(const Profile& profile, std::span<const Account> accounts,
                                          const OwnServers& own_servers);

// A fresh TLS handshake with the shared configuration (see above), trusting `trust.own_stack`
// beside the built-in anchors.
ProbeResult tls_handshake_probe(const std::string& host, std::uint16_t port, const ExtraTrustAnchors& trust);

// Grades one endpoint; every failure becomes a row. The status-cache look-up is the real one
// unless a test hands another in.
SecurityRow probe_host_tls(const ProbeTarget& target, const ProbeFn& probe,
                           const StatusLookupFn& lookup = tls_status_lookup);

// Grades every target at once, one thread per target, and answers the rows in target order (a
// probe that ends abnormally gives no row). Fails only when a thread cannot be started.
Result<std::vector<SecurityRow>> probe_all(std::span<const ProbeTarget> targets, const ProbeFn& probe,
                                           const StatusLookupFn& lookup = tls_status_lookup);

// The command's work: settings and accounts from the store (their failure is the answer), then
// probe_all with the real handshake.
Result<std::vector<SecurityRow>> zabezpecenie_prehlad(Store& store, const OwnServers& own_servers,
                                                      const ExtraTrustAnchors& trust);

}  // namespace pelinar::core

namespace pelinar::core::json {

// {"skupina", "nazov", "adresa", "uroven", "popis", "detail"} in this order.
template <>
struct RecordTraits<SecurityRow> {
  using T = SecurityRow;
  static constexpr std::string_view name = "SecurityRow";
  static constexpr std::array fields{
      field<&T::skupina>("skupina", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::adresa>("adresa", kRequired),
      field<&T::uroven>("uroven", kRequired),
      field<&T::popis>("popis", kRequired),
      field<&T::detail>("detail", kRequired),
  };
};

}  // namespace pelinar::core::json
