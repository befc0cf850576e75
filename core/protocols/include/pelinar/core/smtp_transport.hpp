// An SMTP transport: the settings of one endpoint and one TLS stack, and opening an
// authenticated connection with them.
//
// Owns: TCP (30 s to connect, 120 s per read or write), TLS from the first byte or STARTTLS
// (which the server must offer; nothing but EHLO and STARTTLS goes in clear, and EHLO is sent
// again inside TLS), the EHLO name, and the login. Certificates and host names are checked on
// both stacks. Which stack an endpoint gets is the sending service's choice
// (core/services smtp_send.hpp); nothing here remembers anything between connections.
#pragma once

#include <cstdint>
#include <string>

#include "pelinar/core/error.hpp"
#include "pelinar/core/net.hpp"
#include "pelinar/core/smtp_client.hpp"
#include "pelinar/core/tls.hpp"

namespace pelinar::core {

enum class SmtpTlsStack { Own, System };

struct SmtpEndpoint {
  std::string host;  // the server name, also the name its certificate must carry
  std::uint16_t port = 0;
  bool starttls = false;  // false: TLS from the first byte
};

struct SmtpTransportOptions {
  Timeouts timeouts;
  // The EHLO name; empty: this computer's host name, or "[127.0.0.1]" when it is no usable text.
  std::string hello_name;
  // Trusted beside each stack's own anchors: none in the program.
  ExtraTrustAnchors trust;
};

class SmtpTransport {
 public:
  // The own stack takes the process-wide TLS configuration (post-quantum only once installed);
  // when it cannot be prepared: CoreError Smtp with the reason.
  static Result<SmtpTransport> build(SmtpEndpoint endpoint, SmtpTlsStack stack, SmtpCredentials credentials,
                                     SmtpTransportOptions options = {});

  // Connect, greeting, TLS, EHLO, authentication. A TLS handshake failure is "tls error" with
  // `in_handshake` set (and `own_tls` when the own library refused); a failed TCP connect is
  // "Connection error".
  SmtpResult<SmtpConnection> open() const;

  SmtpTlsStack stack() const { return stack_; }
  const SmtpEndpoint& endpoint() const { return endpoint_; }

 private:
  SmtpTransport() = default;
  SmtpResult<std::unique_ptr<Stream>> secure(std::unique_ptr<Stream> plain) const;

  SmtpEndpoint endpoint_;
  SmtpTlsStack stack_ = SmtpTlsStack::System;
  SmtpCredentials credentials_;
  SmtpTransportOptions options_;
  TlsConfigHandle tls_config_;  // own stack only
};

// This computer's EHLO name.
std::string smtp_hello_name();

}  // namespace pelinar::core
