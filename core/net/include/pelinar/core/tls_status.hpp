// The TLS status cache: what the last IMAP or SMTP connection to each endpoint negotiated.
//
// Owns: one process-wide map from key ("imap:{host}:{port}", "smtp:{host}:{port}", the host
// exactly as the account stores it) to `TlsStatus`, behind one mutex. Every connection replaces
// its entry; nothing expires, nothing is persisted. Writers: the IMAP connection and SMTP
// sending; readers: SMTP (to choose its TLS path) and the security overview. The mutex guards
// one insert or one copy-out and is never held during network I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelinar::core {

struct TlsStatus {
  std::string group;    // "X25519MLKEM768", "X25519", "secp256r1", "secp384r1" or empty
  std::string version;  // "TLSv1_3", "TLSv1_2" or empty (system TLS)
  std::string path;     // "pelinar" (own stack) or "system"
  bool operator==(const TlsStatus&) const = default;
};

inline constexpr std::string_view kTlsPathOwn = "pelinar";
inline constexpr std::string_view kTlsPathSystem = "system";

std::string imap_tls_key(std::string_view host, std::uint16_t port);  // "imap:{}:{}"
std::string smtp_tls_key(std::string_view host, std::uint16_t port);  // "smtp:{}:{}"

// Inserts or replaces the entry under the key.
void record_imap_tls_status(const std::string& key, TlsStatus status);
// Own stack: version "TLSv1_3", group "X25519MLKEM768" while the process-wide default is the
// post-quantum one (else empty), path "pelinar". System TLS: empty version and group, "system".
void record_smtp_tls_status(const std::string& key, bool own_stack);
// A copy of the entry, or none when nothing was recorded under the key.
std::optional<TlsStatus> tls_status_lookup(const std::string& key);

}  // namespace pelinar::core
