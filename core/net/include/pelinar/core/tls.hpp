// The program's own TLS stack (OpenSSL 3.5, linked statically).
//
// Owns: the two client configurations (shared: TLS 1.3/1.2 with X25519MLKEM768 first among four
// groups; post-quantum: TLS 1.3 with X25519MLKEM768 alone), the built-in trust anchors (compiled
// in at build time from the Mozilla roots that Debian ships; nothing of the system's trust
// settings is read at run time), the process-wide default configuration, and the TLS stream
// over a connected TCP socket with the negotiated version and group in our fixed spellings.
//
// Every configuration is built afresh with a new root store and handed out behind a shared
// handle; one handle per connection or HTTP agent, so nothing is shared between connections
// and no session is resumed. Certificate path validation to the built-in anchors and the
// host-name check are always on. A caller may add anchors of its own (ExtraTrustAnchors: none in
// the program, the local servers' CA in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/net.hpp"
#include "pelinar/core/trust_anchors.hpp"

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_st;

namespace pelinar::core {

enum class TlsProfile {
  Shared,       // TLS 1.3 + 1.2; X25519MLKEM768, X25519, secp256r1, secp384r1
  PostQuantum,  // TLS 1.3; X25519MLKEM768 only
};

// One immutable client configuration; shared between threads through its handle.
class TlsConfig {
 public:
  TlsConfig(ssl_ctx_st* ctx, TlsProfile profile) : ctx_(ctx), profile_(profile) {}
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  ssl_ctx_st* ssl_ctx() const { return ctx_; }
  TlsProfile profile() const { return profile_; }

 private:
  ssl_ctx_st* ctx_;
  TlsProfile profile_;
};
using TlsConfigHandle = std::shared_ptr<const TlsConfig>;

// The shared configuration (IMAP, DAV, probes, the assistant's HTTP calls), trusting the built-in
// anchors and `extra.own_stack`. Building cannot fail with these inputs; should OpenSSL refuse,
// the error is Other "TLS 1.2/1.3".
Result<TlsConfigHandle> shared_tls_config(const ExtraTrustAnchors& extra);
// The post-quantum configuration (companion server, profile sync). Failure: Other "TLS 1.3 s ML-KEM".
Result<TlsConfigHandle> pq_only_tls_config(const ExtraTrustAnchors& extra);

// Applies a profile to a context that another library made (libcurl's CURLOPT_SSL_CTX_FUNCTION):
// versions, groups, suites, the built-in root store with `extra.own_stack` and the anchors' name
// constraints. libcurl must not load CA files of its own (set CURLOPT_CAINFO and CURLOPT_CAPATH
// to null).
Result<void> apply_tls_profile(ssl_ctx_st* ctx, TlsProfile profile, const ExtraTrustAnchors& extra);

// A new X509_STORE holding every built-in anchor and the certificates of `extra_pem` (text that
// is no PEM certificate adds nothing). The caller owns it (X509_STORE_free).
x509_store_st* builtin_root_store(std::string_view extra_pem = {});
// How many anchors are compiled in.
std::size_t builtin_anchor_count();

// Process-wide default for clients that do not pick a configuration (the SMTP transport's own
// TLS, the self-updater): installed once at start as the post-quantum configuration. Answers
// false when a default was installed already (the caller ignores it).
bool install_default_tls_provider();
// True while the installed default offers exactly one group and that group is X25519MLKEM768.
bool default_tls_provider_is_pq_only();
// The configuration of the installed default: post-quantum; the shared one when none is installed.
Result<TlsConfigHandle> default_tls_config(const ExtraTrustAnchors& extra);

// A TLS connection of the own stack over a transport stream it owns (normally a TcpStream).
class OwnTlsStream final : public Stream {
 public:
  struct Transport;  // the BIO's view of the transport
  OwnTlsStream(ssl_st* ssl, std::unique_ptr<Transport> transport, TlsConfigHandle config);
  ~OwnTlsStream() override;
  OwnTlsStream(const OwnTlsStream&) = delete;
  OwnTlsStream& operator=(const OwnTlsStream&) = delete;

  IoResult<std::size_t> read(std::span<char> out) override;
  IoResult<void> write_all(std::string_view bytes) override;

  // "TLSv1_3" or "TLSv1_2".
  std::string version() const;
  // "X25519MLKEM768", "X25519", "secp256r1", "secp384r1"; empty when OpenSSL names none.
  std::string group() const;

 private:
  ssl_st* ssl_;
  std::unique_ptr<Transport> transport_;
  TlsConfigHandle config_;
};

// Runs the handshake over a connected transport: SNI with `server_name` when it is a DNS name (not for
// IP literals), certificate validation to the anchors and the host-name (or IP address) check.
// A name that is neither a valid DNS name nor an IP address fails with "invalid dns name".
// Failure: OpenSSL's text (with the certificate verdict when the chain was refused); when OpenSSL
// itself refused, `own_tls` says which alert the peer sent or that the peer is incompatible.
IoResult<std::unique_ptr<OwnTlsStream>> tls_connect(std::unique_ptr<Stream> transport, std::string_view server_name,
                                                    const TlsConfigHandle& config);

// ---- helpers, public for their tests
// OpenSSL's group name to our spelling ("x25519" -> "X25519", "prime256v1"/"P-256" -> "secp256r1").
std::string tls_group_spelling(std::string_view openssl_name);
// TLS1_3_VERSION -> "TLSv1_3", TLS1_2_VERSION -> "TLSv1_2", anything else empty.
std::string tls_version_spelling(int openssl_version);
// A host name as a TLS server name: a DNS name (labels of letters, digits, '-', '_', at most 63
// bytes each and 253 in all, an optional final dot) or an IP address literal.
bool is_valid_dns_name(std::string_view name);
bool is_ip_literal(std::string_view name);
// Whether a DNS name lies within a permitted DNS subtree ("tr" admits "tr" and "*.tr").
bool dns_name_within(std::string_view name, std::string_view permitted);

}  // namespace pelinar::core
