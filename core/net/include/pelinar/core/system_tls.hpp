// The system's TLS (GnuTLS with the system trust store): the fall-back of IMAP and SMTP when the
// own stack cannot connect.
//
// Owns: the GnuTLS client session over a connected transport. Settings: TLS 1.2 at least (no
// maximum), the system's trust store, SNI for DNS names, the certificate chain and host-name
// (or IP address) check inside the handshake, no client certificate, no ALPN, no session
// tickets. Failures carry GnuTLS's error code and its message (`CoreError::Tls`).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/net.hpp"

namespace pelinar::core {

class SystemTlsStream final : public Stream {
 public:
  struct Impl;
  explicit SystemTlsStream(std::unique_ptr<Impl> impl);
  ~SystemTlsStream() override;

  IoResult<std::size_t> read(std::span<char> out) override;
  IoResult<void> write_all(std::string_view bytes) override;

  // GnuTLS's description of the session ("(TLS1.3)-(ECDHE-X25519)-…"), for logs and tests.
  std::string description() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs the handshake over a connected transport for `server_name`, trusting the system's store
// and the certificates of `extra_pem` (text that is no PEM certificate adds nothing). Failure:
// CoreError Tls with GnuTLS's code and text; a refused certificate adds the verification verdict
// to the text.
Result<std::unique_ptr<SystemTlsStream>> system_tls_connect(std::unique_ptr<Stream> transport,
                                                            std::string_view server_name, std::string_view extra_pem);

}  // namespace pelinar::core
