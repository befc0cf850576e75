/*
 * Runs a GnuTLS client session over a Stream supplied by the caller. system_tls_connect prepares
 * the session, verifies the certificate during the handshake and wraps the result in a
 * SystemTlsStream, whose reads and writes go into GnuTLS and come out at the transport through
 * pull and push. Those callbacks can return no more than a number, so they leave the real IoError
 * in the shared Impl. The read, write and handshake loops reset that field before calling GnuTLS
 * and prefer it to the library's code afterwards.
 */
#include "pelinar/core/system_tls.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "pelinar/core/failure_text.hpp"
#include "pelinar/core/tls.hpp"

namespace pelinar::core {

struct SystemTlsStream::Impl {
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t cred = nullptr;
  std::unique_ptr<Stream> transport;
  std::optional<IoError> error;

  // The session goes first because it still refers to the credentials. The transport is a member,
  // so it outlives this body.
  ~Impl() {
    if (session) gnutls_deinit(session);
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};

namespace {

// Returning 0 tells GnuTLS that the transport has ended; -1 makes it look at the errno set on the
// session.
ssize_t pull(gnutls_transport_ptr_t p, void* buf, size_t len) {
  auto* impl = static_cast<SystemTlsStream::Impl*>(p);
  auto r = impl->transport->read(std::span<char>(static_cast<char*>(buf), len));
  if (!r) {
    impl->error = r.error();
    // EIO counts as a hard failure. EAGAIN or EINTR here would make the callers' loops retry a
    // broken transport.
    gnutls_transport_set_errno(impl->session, EIO);
    return -1;
  }
  return static_cast<ssize_t>(*r);
}

// write_all takes the whole buffer or fails, so success reports the full length and GnuTLS never
// has a remainder to resend.
ssize_t push(gnutls_transport_ptr_t p, const void* buf, size_t len) {
  auto* impl = static_cast<SystemTlsStream::Impl*>(p);
  auto r = impl->transport->write_all(std::string_view(static_cast<const char*>(buf), len));
  if (!r) {
    impl->error = r.error();
    gnutls_transport_set_errno(impl->session, EIO);
    return -1;
  }
  return static_cast<ssize_t>(len);
}

CoreError gnutls_failure(int code, std::string extra = {}) {
  std::string msg = gnutls_strerror(code);
  if (!extra.empty()) msg += " " + extra;
  if (code == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) msg = said_in_slovak(CommonFailure::UntrustedCertificate, msg);
  return CoreError::tls(code, std::move(msg));
}

}  // namespace

SystemTlsStream::SystemTlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SystemTlsStream::~SystemTlsStream() {
  // Sends close_notify without waiting for the peer's. It still writes through push, so it must
  // run before impl_ is destroyed, and it is skipped when the last operation left a transport
  // error.
  if (impl_ && impl_->session && !impl_->error) gnutls_bye(impl_->session, GNUTLS_SHUT_WR);
}

IoResult<std::size_t> SystemTlsStream::read(std::span<char> out) {
  for (;;) {
    impl_->error.reset();
    ssize_t n = gnutls_record_recv(impl_->session, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Must come before the retry test, so that the transport's own message wins over the GnuTLS
    // code.
    if (impl_->error) return std::unexpected(*impl_->error);
    if (n == GNUTLS_E_INTERRUPTED || n == GNUTLS_E_AGAIN) continue;
    // A peer that closes without close_notify ends the stream; IMAP's framing finds a cut answer.
    if (n == GNUTLS_E_PREMATURE_TERMINATION) return 0;
    return std::unexpected(IoError{gnutls_strerror(static_cast<int>(n))});
  }
}

IoResult<void> SystemTlsStream::write_all(std::string_view bytes) {
  // One call sends at most one record. With the usual 16384-byte limit, 20000 bytes take two
  // rounds: 16384, then the remaining 3616. After an interruption bytes is unchanged, so the same
  // data is offered again, as GnuTLS requires.
  while (!bytes.empty()) {
    impl_->error.reset();
    ssize_t n = gnutls_record_send(impl_->session, bytes.data(), bytes.size());
    if (n < 0) {
      if (impl_->error) return std::unexpected(*impl_->error);
      if (n == GNUTLS_E_INTERRUPTED || n == GNUTLS_E_AGAIN) continue;
      return std::unexpected(IoError{gnutls_strerror(static_cast<int>(n))});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string SystemTlsStream::description() const {
  // GnuTLS allocates this text for the caller, hence the gnutls_free after copying; null becomes
  // an empty string.
  char* d = gnutls_session_get_desc(impl_->session);
  std::string s = d ? d : "";
  gnutls_free(d);
  return s;
}

Result<std::unique_ptr<SystemTlsStream>> system_tls_connect(std::unique_ptr<Stream> transport,
                                                            std::string_view server_name, std::string_view extra_pem) {
  // GnuTLS takes the name for the certificate check as a C string: a NUL would check a shorter one.
  if (server_name.find('\0') != std::string_view::npos)
    return std::unexpected(CoreError::other("neplatný názov servera"));
  auto impl = std::make_unique<SystemTlsStream::Impl>();
  impl->transport = std::move(transport);
  std::string name(server_name);

  int rc = gnutls_certificate_allocate_credentials(&impl->cred);
  if (rc < 0) return std::unexpected(gnutls_failure(rc));
  rc = gnutls_certificate_set_x509_system_trust(impl->cred);
  if (rc < 0) return std::unexpected(gnutls_failure(rc));
  if (!extra_pem.empty()) {
    // GnuTLS only reads the datum; a text with no certificate adds nothing, as in the own stack.
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(const_cast<char*>(extra_pem.data())),
                     static_cast<unsigned>(extra_pem.size())};
    (void)gnutls_certificate_set_x509_trust_mem(impl->cred, &d, GNUTLS_X509_FMT_PEM);
  }

  rc = gnutls_init(&impl->session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS | GNUTLS_NO_SIGNAL);
  if (rc < 0) return std::unexpected(gnutls_failure(rc));
  // Removes all protocol versions from the NORMAL set, then adds back TLS 1.3 and 1.2, so nothing
  // older can be negotiated.
  rc = gnutls_priority_set_direct(impl->session, "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", nullptr);
  if (rc < 0) return std::unexpected(gnutls_failure(rc));
  rc = gnutls_credentials_set(impl->session, GNUTLS_CRD_CERTIFICATE, impl->cred);
  if (rc < 0) return std::unexpected(gnutls_failure(rc));
  // The server name extension carries DNS names, not addresses, so an IP literal is left out here
  // but still checked against the certificate below.
  if (!is_ip_literal(name)) gnutls_server_name_set(impl->session, GNUTLS_NAME_DNS, name.data(), name.size());
  // Chain and host-name (or IP address) check inside the handshake.
  gnutls_session_set_verify_cert(impl->session, name.c_str(), 0);

  // The raw pointer stays valid after the return: moving the unique_ptr into the stream does not
  // move the Impl it owns.
  gnutls_transport_set_ptr(impl->session, impl.get());
  gnutls_transport_set_pull_function(impl->session, pull);
  gnutls_transport_set_push_function(impl->session, push);
  // Zero switches off the handshake timer of GnuTLS, leaving time limits to the transport.
  gnutls_handshake_set_timeout(impl->session, 0);

  // Non-fatal codes, such as a warning alert, repeat the handshake. A recorded transport error
  // ends the loop whatever the code says.
  do {
    impl->error.reset();
    rc = gnutls_handshake(impl->session);
  } while (rc < 0 && !gnutls_error_is_fatal(rc) && !impl->error);
  if (rc < 0) {
    if (impl->error) return std::unexpected(CoreError::tls(rc, impl->error->message));
    std::string extra;
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
      unsigned status = gnutls_session_get_verify_cert_status(impl->session);
      gnutls_datum_t out{};
      // The status bits become readable text in a buffer that GnuTLS allocates; it is freed once
      // copied, and extra stays empty if printing fails.
      if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        extra.assign(reinterpret_cast<char*>(out.data), out.size);
        gnutls_free(out.data);
      }
    }
    return std::unexpected(gnutls_failure(rc, extra));
  }
  return std::make_unique<SystemTlsStream>(std::move(impl));
}

}  // namespace pelinar::core
