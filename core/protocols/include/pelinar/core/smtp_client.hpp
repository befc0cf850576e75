// The SMTP client at the wire level (RFC 5321, ESMTP): one connection over any `Stream`, its
// commands and replies, authentication (RFC 4954: PLAIN, LOGIN, XOAUTH2) and the mail
// transaction with dot-stuffing.
//
// Owns: the command/reply exchange and its errors. Which TLS stack carries the bytes, and whether
// STARTTLS is used, is the transport's (smtp_transport.hpp); the STARTTLS exchange is here, and
// it hands the stream over only when the server has sent nothing after its "220" (bytes sent
// early would otherwise be read as if they came through TLS).
//
// Errors are values: `SmtpError` with a kind and a cause, shown as "{kind}: {cause}" — the kinds
// "transient error (4xx)", "permanent error (5xx)" (the cause being the server's reply),
// "response error", "internal client error", "network error", "tls error", "Connection error"
// and "transport has been shut down".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/net.hpp"
#include "pelinar/core/secret_text.hpp"
#include "pelinar/core/smtp_reply.hpp"

namespace pelinar::core {

struct SmtpError {
  enum class Kind { Transient, Permanent, Response, Client, Network, Tls, Connection, TransportShutdown };
  Kind kind = Kind::Client;
  int code = 0;        // the reply code of Transient and Permanent
  std::string cause;   // empty when there is none
  // Set when the own TLS library raised the failure (anywhere in its chain of causes).
  std::optional<TlsRefusal> own_tls;
  bool in_handshake = false;  // raised by the TLS handshake
  bool data_sent = false;     // the message had gone out (DATA and its bytes) when it happened

  std::string text() const;
  static SmtpError client(std::string cause) { return {Kind::Client, 0, std::move(cause)}; }
  static SmtpError response(std::string cause) { return {Kind::Response, 0, std::move(cause)}; }
  static SmtpError network(const IoError& e) { return {Kind::Network, 0, e.message, e.own_tls}; }
  // A negative reply: 4xx transient, 5xx permanent, anything else a response error.
  static SmtpError reply(const SmtpReply& r);
};

template <class T>
using SmtpResult = std::expected<T, SmtpError>;

enum class SmtpMechanism { Plain, Login, Xoauth2 };
std::string_view smtp_mechanism_name(SmtpMechanism m);  // "PLAIN", "LOGIN", "XOAUTH2"

struct SmtpCredentials {
  std::string user;
  SecretText secret;  // password or access token
  std::vector<SmtpMechanism> mechanisms;  // in order of preference
};

struct SmtpEnvelope {
  std::string from;
  std::vector<std::string> to;
};

// What the server's EHLO answer offers.
struct SmtpExtensions {
  bool starttls = false;
  bool smtputf8 = false;
  std::vector<std::string> auth;  // mechanism names, upper case
  bool offers(SmtpMechanism m) const;
  static SmtpExtensions parse(const SmtpReply& ehlo);
};

class SmtpConnection {
 public:
  explicit SmtpConnection(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

  // The next reply (reads as needed, never past it).
  SmtpResult<SmtpReply> read_reply();
  // Sends one command line (CR LF added) and reads its reply, which must be of `kind`
  // (2 or 3); a negative reply is its error.
  SmtpResult<SmtpReply> command(std::string_view line, int kind = 2);

  // The server's opening "220".
  SmtpResult<void> greeting();
  // EHLO with our name; keeps what the server offers.
  SmtpResult<SmtpExtensions> ehlo(std::string_view name);
  const SmtpExtensions& extensions() const { return extensions_; }

  // STARTTLS and its "220"; then hands the plain stream over for the handshake. Refused
  // ("internal client error") when the server does not offer it, or when it sent anything after
  // its 220. The connection is unusable afterwards.
  SmtpResult<std::unique_ptr<Stream>> starttls();

  // AUTH with the first of our mechanisms that the server offers; "internal client error" when
  // it offers none of them.
  SmtpResult<void> authenticate(const SmtpCredentials& credentials);

  SmtpResult<void> noop();
  SmtpResult<void> quit();

  // Called once every recipient was accepted, right before DATA: the last moment at which the
  // server has nothing of the message. An error ends the transaction there.
  using BeforeData = std::function<SmtpResult<void>()>;

  // MAIL FROM (with SMTPUTF8 when an address is not ASCII and the server offers it; refused
  // otherwise), RCPT TO for each recipient in order, `before_data`, DATA, the dot-stuffed message,
  // the final dot. An error after DATA went out has `data_sent` set.
  SmtpResult<void> send(const SmtpEnvelope& envelope, std::string_view message, const BeforeData& before_data = {});

 private:
  SmtpResult<void> write(std::string_view bytes);

  std::unique_ptr<Stream> stream_;
  std::string buffer_;  // bytes read and not yet taken by a reply
  SmtpExtensions extensions_;
};

// Appends the message with every line that starts with "." doubled, a line end added when it has
// none, and the final ".": the DATA body. Public for its tests; `send` streams the same bytes.
std::string dot_stuffed(std::string_view message);

}  // namespace pelinar::core
