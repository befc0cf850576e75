/*
 * Sends a message over one of two TLS stacks and remembers per host and port which one to use.
 * smtp_send reads the cached choice or, without one, tries the own stack on a connection that
 * carries no message. send_own and smtp_send_system_tls then build a transport and share send_on
 * for the transfer. Only a refusal recognised by own_stack_refused makes send_own switch stacks
 * after its send failed.
 */
#include "pelinar/core/smtp_send.hpp"

#include "pelinar/core/tls_status.hpp"

namespace pelinar::core {

namespace {

CoreError smtp_error(const SmtpError& e) { return CoreError::smtp(e.text()); }

// One connection on a ready transport: open, send, then QUIT, whose failure no longer matters.
Result<void> send_on(const SmtpTransport& transport, const SmtpEnvelope& envelope, std::string_view message,
                     const SmtpSendOptions& options, SmtpError* failure = nullptr) {
  SmtpConnection::BeforeData before_data;
  if (options.before_data)
    before_data = [&options]() -> SmtpResult<void> {
      // The caller's hook answers with a CoreError, so its text is wrapped as a client-side
      // SmtpError to stop the send before DATA.
      if (auto r = options.before_data(); !r) return std::unexpected(SmtpError::client(r.error().display()));
      return {};
    };
  auto c = transport.open();
  SmtpResult<void> sent = c ? c->send(envelope, message, before_data) : SmtpResult<void>(std::unexpected(c.error()));
  if (!sent) {
    // The CoreError returned below is made from the text alone; own_stack_refused needs the
    // structured fields, so send_own gets the original error through this pointer.
    if (failure) *failure = sent.error();
    return std::unexpected(smtp_error(sent.error()));
  }
  (void)c->quit();
  return {};
}

// A failure of the connection test that the TLS layer caused.
bool tls_failure(const SmtpError& e) { return e.kind == SmtpError::Kind::Tls || e.own_tls.has_value(); }

enum class TestOutcome { Works, NoopRefused, TlsFailed, OtherFailure };

TestOutcome test_connection(const SmtpTransport& own) {
  auto c = own.open();
  if (!c) return tls_failure(c.error()) ? TestOutcome::TlsFailed : TestOutcome::OtherFailure;
  if (!c->noop()) return TestOutcome::NoopRefused;
  // Unlike after a real send, a failed QUIT counts here: the own stack passes only if the whole
  // exchange worked.
  if (auto q = c->quit(); !q) return tls_failure(q.error()) ? TestOutcome::TlsFailed : TestOutcome::OtherFailure;
  return TestOutcome::Works;
}

// The own stack for an endpoint cached (or just tested) as "pelinar".
Result<void> send_own(const std::string& key, const SmtpEndpoint& endpoint, const SmtpCredentials& credentials,
                      const SmtpEnvelope& envelope, std::string_view message, const SmtpSendOptions& options) {
  auto transport = SmtpTransport::build(endpoint, SmtpTlsStack::Own, credentials, options.transport);
  if (!transport) return std::unexpected(transport.error());
  SmtpError failure;
  auto sent = send_on(*transport, envelope, message, options, &failure);
  if (sent || !own_stack_refused(failure)) return sent;
  // Recorded before the second send, so later sends to this endpoint skip the own stack even if
  // this one fails.
  record_smtp_tls_status(key, false);
  return smtp_send_system_tls(endpoint, credentials, envelope, message, options);
}

}  // namespace

bool own_stack_refused(const SmtpError& e) {
  // All three conditions must hold before another path is tried. After data has gone out, a second
  // send could deliver the message twice. Within the handshake, alert 40 gives true, while alert
  // 42 gives false unless the error is also flagged incompatible.
  if (e.data_sent || !e.in_handshake || !e.own_tls) return false;
  int alert = e.own_tls->alert;
  return e.own_tls->incompatible || alert == 40 || alert == 47 || alert == 70 || alert == 71;
}

Result<void> smtp_send_system_tls(const SmtpEndpoint& endpoint, const SmtpCredentials& credentials,
                                  const SmtpEnvelope& envelope, std::string_view message,
                                  const SmtpSendOptions& options) {
  auto transport = SmtpTransport::build(endpoint, SmtpTlsStack::System, credentials, options.transport);
  if (!transport) return std::unexpected(transport.error());
  return send_on(*transport, envelope, message, options);
}

Result<void> smtp_send(const SmtpEndpoint& endpoint, const SmtpCredentials& credentials, const SmtpEnvelope& envelope,
                       std::string_view message, const SmtpSendOptions& options) {
  // The key holds no account, so accounts on the same host and port share one entry, while two
  // ports of one host are judged apart.
  const std::string key = smtp_tls_key(endpoint.host, endpoint.port);
  if (auto cached = tls_status_lookup(key)) {
    if (cached->path == kTlsPathOwn) return send_own(key, endpoint, credentials, envelope, message, options);
    return smtp_send_system_tls(endpoint, credentials, envelope, message, options);
  }

  auto own = SmtpTransport::build(endpoint, SmtpTlsStack::Own, credentials, options.transport);
  // No connection was tried, so nothing is recorded and the next send starts again from the own
  // stack.
  if (!own) return smtp_send_system_tls(endpoint, credentials, envelope, message, options);
  switch (test_connection(*own)) {
    case TestOutcome::Works:
      record_smtp_tls_status(key, true);
      return send_own(key, endpoint, credentials, envelope, message, options);
    case TestOutcome::TlsFailed:
      record_smtp_tls_status(key, false);
      break;
    // These outcomes do not show that TLS is at fault, so the endpoint stays uncached and the next
    // send tests it again; this message still goes out over the system's TLS.
    case TestOutcome::NoopRefused:
    case TestOutcome::OtherFailure:
      break;
  }
  return smtp_send_system_tls(endpoint, credentials, envelope, message, options);
}

}  // namespace pelinar::core
