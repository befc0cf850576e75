/*
 * Opens a ready SMTP session: TCP, TLS, greeting, EHLO and login, in the order the endpoint asks
 * for. build prepares the TLS configuration and the hello name once, and open makes a new
 * connection from them on each call. TLS comes either before the greeting or after STARTTLS, and
 * both ways go through secure, so authenticate runs on an encrypted stream. An error at any step
 * ends open, and the half-open connection is closed with its owner.
 */
#include "pelinar/core/smtp_transport.hpp"

#include <unistd.h>

#include <climits>

#include "pelinar/core/system_tls.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

// connect_tcp frames OS errors for file-like callers ("súbor: …"); SMTP shows the OS text alone.
std::string connect_cause(const CoreError& e) {
  std::string_view t = e.text();
  constexpr std::string_view kFrame = "súbor: ";
  if (t.substr(0, kFrame.size()) == kFrame) t.remove_prefix(kFrame.size());
  // With no text left after the frame, the error's display form is used so that the cause is not
  // blank.
  return std::string(t.empty() ? std::string_view(e.display()) : t);
}

}  // namespace

std::string smtp_hello_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // One byte less than the buffer is offered, so the last zero stays and ends even a truncated
  // name.
  if (gethostname(buf, sizeof buf - 1) == 0) {
    std::string_view name(buf);
    bool usable = !name.empty() && text::lossy_utf8(name) == name;
    // A space or control character would break the EHLO line; such a name gives way to the address
    // literal below.
    for (unsigned char c : name) usable = usable && c > 0x20 && c != 0x7F;
    if (usable) return std::string(name);
  }
  return "[127.0.0.1]";
}

Result<SmtpTransport> SmtpTransport::build(SmtpEndpoint endpoint, SmtpTlsStack stack, SmtpCredentials credentials,
                                           SmtpTransportOptions options) {
  SmtpTransport t;
  if (stack == SmtpTlsStack::Own) {
    auto cfg = default_tls_config(options.trust);
    if (!cfg) return std::unexpected(CoreError::smtp("tls error: " + cfg.error().display()));
    t.tls_config_ = std::move(*cfg);
  }
  if (options.hello_name.empty()) options.hello_name = smtp_hello_name();
  t.endpoint_ = std::move(endpoint);
  t.stack_ = stack;
  t.credentials_ = std::move(credentials);
  t.options_ = std::move(options);
  return t;
}

SmtpResult<std::unique_ptr<Stream>> SmtpTransport::secure(std::unique_ptr<Stream> plain) const {
  // in_handshake tells a TLS failure from other errors; the refusal detail is filled in by the own
  // stack alone.
  auto failed = [](std::string cause, std::optional<TlsRefusal> own) {
    SmtpError e{SmtpError::Kind::Tls, 0, std::move(cause), own};
    e.in_handshake = true;
    return std::unexpected(std::move(e));
  };
  if (stack_ == SmtpTlsStack::Own) {
    auto tls = tls_connect(std::move(plain), endpoint_.host, tls_config_);
    if (!tls) return failed(tls.error().message, tls.error().own_tls);
    return std::unique_ptr<Stream>(std::move(*tls));
  }
  auto tls = system_tls_connect(std::move(plain), endpoint_.host, options_.trust.system_stack);
  if (!tls) {
    const TlsError* t = tls.error().tls();
    return failed(t && !t->message.empty() ? t->message : tls.error().display(), std::nullopt);
  }
  return std::unique_ptr<Stream>(std::move(*tls));
}

SmtpResult<SmtpConnection> SmtpTransport::open() const {
  auto tcp = connect_tcp(endpoint_.host, endpoint_.port, options_.timeouts);
  if (!tcp) return std::unexpected(SmtpError{SmtpError::Kind::Connection, 0, connect_cause(tcp.error())});
  std::unique_ptr<Stream> stream = std::make_unique<TcpStream>(std::move(*tcp));

  if (!endpoint_.starttls) {
    auto tls = secure(std::move(stream));
    if (!tls) return std::unexpected(tls.error());
    stream = std::move(*tls);
  }
  SmtpConnection c(std::move(stream));
  if (auto r = c.greeting(); !r) return std::unexpected(r.error());
  if (auto r = c.ehlo(options_.hello_name); !r) return std::unexpected(r.error());
  if (endpoint_.starttls) {
    // The plain connection, its buffer and the capabilities it announced end here.
    auto plain = c.starttls();
    if (!plain) return std::unexpected(plain.error());
    auto tls = secure(std::move(*plain));
    if (!tls) return std::unexpected(tls.error());
    // The new connection starts with an empty buffer and no capabilities. The server sends no
    // second greeting after STARTTLS, so EHLO follows directly and announces what holds under TLS.
    c = SmtpConnection(std::move(*tls));
    if (auto r = c.ehlo(options_.hello_name); !r) return std::unexpected(r.error());
  }
  if (auto r = c.authenticate(credentials_); !r) return std::unexpected(r.error());
  return c;
}

}  // namespace pelinar::core
