// Sending one built message to the account's submission server on the TLS path that the endpoint
// has earned.
//
// Owns: the choice between the own TLS stack (post-quantum X25519MLKEM768 only) and the system's
// TLS, per endpoint "smtp:{host}:{port}" in the TLS status cache, for the life of the process:
//   - nothing cached: a test connection on the own stack (connect, TLS, login, NOOP, QUIT); when
//     it works the endpoint is "pelinar" and the message goes on a new own-stack connection; when
//     TLS failed it is "system"; any other failure records nothing; both of the latter send over
//     the system's TLS in the same call;
//   - "pelinar": the own stack; when the server refuses the handshake as incompatible or with
//     alert 40, 47, 70 or 71 the endpoint becomes "system" and the same call sends over it;
//   - "system": the system's TLS.
// The status is written before the message is sent. Once the message's DATA has gone out nothing
// is sent again on any path. Nothing is retried beyond that one switch; every failure is
// CoreError Smtp with the transport's text ("permanent error (535): …").
//
// Runs on the caller's thread; the cache's lock is held only to read or write an entry.
#pragma once

#include <functional>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/smtp_transport.hpp"

namespace pelinar::core {

struct SmtpSendOptions {
  SmtpTransportOptions transport;
  // Runs right before DATA on the connection that carries the message (again on the system TLS
  // when the own stack was refused); its error ends the send before anything of the message went
  // out.
  std::function<Result<void>()> before_data;
};

Result<void> smtp_send(const SmtpEndpoint& endpoint, const SmtpCredentials& credentials, const SmtpEnvelope& envelope,
                       std::string_view message, const SmtpSendOptions& options = {});

// One send over the system's TLS; records nothing.
Result<void> smtp_send_system_tls(const SmtpEndpoint& endpoint, const SmtpCredentials& credentials,
                                  const SmtpEnvelope& envelope, std::string_view message,
                                  const SmtpSendOptions& options = {});

// Whether a failure on the own stack means that this server cannot talk to it: refused in the
// handshake as incompatible, or with handshake_failure (40), illegal_parameter (47),
// protocol_version (70) or insufficient_security (71), before any message data went out.
bool own_stack_refused(const SmtpError& e);

}  // namespace pelinar::core
