/*
 * Speaks the client side of SMTP over a Stream that the connection owns. Commands go out through
 * write, and read_reply takes one complete reply at a time from buffer_, which keeps surplus bytes
 * for the next call. The order is greeting, ehlo, optionally starttls, then authenticate and send;
 * ehlo fills extensions_, on which the later steps base their decisions. After starttls or quit
 * the stream is gone, and further reads and writes report TransportShutdown. Errors are SmtpError
 * values that separate server refusals from network and client faults.
 */
#include "pelinar/core/smtp_client.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelinar/core/base64.hpp"

namespace pelinar::core {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // comparison.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An envelope address may not end the command line early or leave its angle brackets.
bool safe_address(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>'; });
}

constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kMaxChallenges = 10;

}  // namespace

std::string SmtpError::text() const {
  std::string kind_text;
  switch (kind) {
    case Kind::Transient: kind_text = fmt::format("transient error ({})", code); break;
    case Kind::Permanent: kind_text = fmt::format("permanent error ({})", code); break;
    case Kind::Response: kind_text = "response error"; break;
    case Kind::Client: kind_text = "internal client error"; break;
    case Kind::Network: kind_text = "network error"; break;
    case Kind::Tls: kind_text = "tls error"; break;
    case Kind::Connection: kind_text = "Connection error"; break;
    case Kind::TransportShutdown: kind_text = "transport has been shut down"; break;
  }
  return cause.empty() ? kind_text : kind_text + ": " + cause;
}

// Sorts a refusal by its class: 4 is transient, 5 permanent. Another class means the reply did not
// fit the step, such as a 250 where DATA needs a 3xx, and becomes a response error.
SmtpError SmtpError::reply(const SmtpReply& r) {
  if (r.kind() == 4) return {Kind::Transient, r.code, r.text()};
  if (r.kind() == 5) return {Kind::Permanent, r.code, r.text()};
  return response(fmt::format("unexpected reply {} {}", r.code, r.text()));
}

std::string_view smtp_mechanism_name(SmtpMechanism m) {
  switch (m) {
    case SmtpMechanism::Plain: return "PLAIN";
    case SmtpMechanism::Login: return "LOGIN";
    case SmtpMechanism::Xoauth2: break;
  }
  return "XOAUTH2";
}

bool SmtpExtensions::offers(SmtpMechanism m) const {
  return std::find(auth.begin(), auth.end(), smtp_mechanism_name(m)) != auth.end();
}

// Words are upper-cased because offers compares them exactly with the names from
// smtp_mechanism_name. "auth plain  login" yields AUTH, PLAIN and LOGIN, the double space adding
// no empty word; several AUTH lines add up.
SmtpExtensions SmtpExtensions::parse(const SmtpReply& ehlo) {
  SmtpExtensions x;
  // The first line greets; each further line is a keyword with its parameters.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::vector<std::string> words;
    std::string_view line = ehlo.lines[i];
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t sp = line.find(' ', at);
      if (sp == std::string_view::npos) sp = line.size();
      if (sp > at) words.push_back(upper(line.substr(at, sp - at)));
      at = sp + 1;
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") x.starttls = true;
    else if (words[0] == "SMTPUTF8") x.smtputf8 = true;
    else if (words[0] == "AUTH") x.auth.insert(x.auth.end(), words.begin() + 1, words.end());
  }
  return x;
}

SmtpResult<void> SmtpConnection::write(std::string_view bytes) {
  if (!stream_) return std::unexpected(SmtpError{SmtpError::Kind::TransportShutdown});
  if (auto w = stream_->write_all(bytes); !w) return std::unexpected(SmtpError::network(w.error()));
  return {};
}

// Scans before reading, since the buffer may already hold the next reply from an earlier read. An
// incomplete reply stays in the buffer and is scanned again from its start once more bytes arrive;
// the scanner limits how far it can grow.
SmtpResult<SmtpReply> SmtpConnection::read_reply() {
  if (!stream_) return std::unexpected(SmtpError{SmtpError::Kind::TransportShutdown});
  for (;;) {
    auto scan = scan_smtp_reply(buffer_);
    if (!scan) return std::unexpected(SmtpError::response(std::move(scan.error())));
    if (scan->reply) {
      buffer_.erase(0, scan->consumed);
      return std::move(*scan->reply);
    }
    char chunk[kReadChunk];
    auto n = stream_->read(chunk);
    if (!n) return std::unexpected(SmtpError::network(n.error()));
    // Zero bytes mean the server closed the stream in the middle of a reply or before one.
    if (*n == 0) return std::unexpected(SmtpError::response("incomplete response"));
    buffer_.append(chunk, *n);
  }
}

// Sends one line and demands a reply of class `kind`; a different class becomes an error. `line`
// comes without its line end and must not contain one, or the server would see two commands.
SmtpResult<SmtpReply> SmtpConnection::command(std::string_view line, int kind) {
  std::string out(line);
  out += "\r\n";
  if (auto w = write(out); !w) return std::unexpected(w.error());
  auto reply = read_reply();
  if (!reply) return reply;
  if (reply->kind() != kind) return std::unexpected(SmtpError::reply(*reply));
  return reply;
}

SmtpResult<void> SmtpConnection::greeting() {
  auto reply = read_reply();
  if (!reply) return std::unexpected(reply.error());
  if (reply->kind() != 2) return std::unexpected(SmtpError::reply(*reply));
  return {};
}

SmtpResult<SmtpExtensions> SmtpConnection::ehlo(std::string_view name) {
  auto reply = command(fmt::format("EHLO {}", name));
  if (!reply) return std::unexpected(reply.error());
  extensions_ = SmtpExtensions::parse(*reply);
  return extensions_;
}

// Gives the bare stream to the caller for the TLS handshake and leaves this connection without
// one. Needs an earlier ehlo that announced STARTTLS.
SmtpResult<std::unique_ptr<Stream>> SmtpConnection::starttls() {
  if (!extensions_.starttls) return std::unexpected(SmtpError::client("STARTTLS is not supported by this server"));
  auto reply = command("STARTTLS");
  if (!reply) return std::unexpected(reply.error());
  // command has removed its own reply, so leftover bytes arrived unencrypted ahead of the
  // handshake. They must not count as part of the encrypted session.
  if (!buffer_.empty())
    return std::unexpected(SmtpError::client("the server sent data before the TLS handshake (STARTTLS injection)"));
  extensions_ = {};
  return std::move(stream_);
}

SmtpResult<void> SmtpConnection::authenticate(const SmtpCredentials& credentials) {
  // The order in the credentials decides, not the server's: with Xoauth2 before Plain and both
  // offered, Xoauth2 is taken. Without an earlier ehlo nothing is offered.
  auto chosen = std::find_if(credentials.mechanisms.begin(), credentials.mechanisms.end(),
                             [&](SmtpMechanism m) { return extensions_.offers(m); });
  if (chosen == credentials.mechanisms.end())
    return std::unexpected(SmtpError::client("No compatible authentication mechanism was found"));

  // The initial command and the answers to the server's challenges, by mechanism.
  std::string first;
  std::vector<std::string> answers;
  switch (*chosen) {
    case SmtpMechanism::Plain: {
      SecretText plain;
      // The form is NUL, user, NUL, secret; the empty part before the first NUL is the
      // authorization identity, which leaves it to the server to derive one from the user.
      plain.push_back('\0');
      plain.append(credentials.user);
      plain.push_back('\0');
      plain.append(credentials.secret.view());
      first = "AUTH PLAIN " + base64_encode(plain.view());
      break;
    }
    case SmtpMechanism::Login:
      first = "AUTH LOGIN";
      answers = {base64_encode(credentials.user), base64_encode(credentials.secret.view())};
      break;
    case SmtpMechanism::Xoauth2:
      // The literal is split after \x01 because a hex escape takes all hex digits that follow, and
      // the 'a' of "auth" is one.
      first = "AUTH XOAUTH2 " + base64_encode(fmt::format("user={}\x01" "auth=Bearer {}\x01\x01", credentials.user, credentials.secret.view()));
      // A refused token comes back as a 334 challenge with the error; an empty answer asks for
      // the final reply (RFC 7628 §3.2.3).
      answers = {""};
      break;
  }
  if (auto w = write(first + "\r\n"); !w) return std::unexpected(w.error());
  std::size_t next = 0;
  for (int round = 0; round <= kMaxChallenges; ++round) {
    auto reply = read_reply();
    if (!reply) return std::unexpected(reply.error());
    if (reply->kind() == 2) return {};
    if (reply->code != 334) return std::unexpected(SmtpError::reply(*reply));
    // Challenge texts are not read; answers go out in order. LOGIN sends the user, then the
    // secret, and a third challenge gets "*". PLAIN has no answers, so its first challenge is
    // cancelled at once.
    std::string answer = next < answers.size() ? answers[next++] : std::string("*");  // "*" cancels (RFC 4954)
    if (auto w = write(answer + "\r\n"); !w) return std::unexpected(w.error());
  }
  return std::unexpected(SmtpError::response("Unexpected number of challenges"));
}

SmtpResult<void> SmtpConnection::noop() {
  auto reply = command("NOOP");
  if (!reply) return std::unexpected(reply.error());
  return {};
}

SmtpResult<void> SmtpConnection::quit() {
  auto reply = command("QUIT");
  // The stream is dropped even when QUIT failed, so the connection is finished either way.
  stream_.reset();
  if (!reply) return std::unexpected(reply.error());
  return {};
}

SmtpResult<void> SmtpConnection::send(const SmtpEnvelope& envelope, std::string_view message,
                                      const BeforeData& before_data) {
  // All envelope checks run before MAIL FROM, so an envelope refused here has sent nothing to the
  // server.
  bool non_ascii = !is_ascii(envelope.from);
  for (const auto& to : envelope.to) non_ascii = non_ascii || !is_ascii(to);
  if (non_ascii && !extensions_.smtputf8)
    return std::unexpected(SmtpError::client("Envelope contains non-ascii chars but server does not support SMTPUTF8"));
  if (!safe_address(envelope.from) || !std::all_of(envelope.to.begin(), envelope.to.end(), safe_address))
    return std::unexpected(SmtpError::client("invalid envelope address"));
  if (envelope.to.empty()) return std::unexpected(SmtpError::client("missing destination address, invalid envelope"));

  if (auto r = command(fmt::format("MAIL FROM:<{}>{}", envelope.from, non_ascii ? " SMTPUTF8" : "")); !r)
    return std::unexpected(r.error());
  for (const auto& to : envelope.to)
    if (auto r = command(fmt::format("RCPT TO:<{}>", to)); !r) return std::unexpected(r.error());
  // Runs once every recipient is accepted and before DATA; its error stops the sending while the
  // server has no part of the message.
  if (before_data)
    if (auto r = before_data(); !r) return std::unexpected(r.error());
  if (auto r = command("DATA", 3); !r) return std::unexpected(r.error());

  // From here on the server may have the message: no error may lead to sending it again.
  auto after_data = [](SmtpError e) {
    e.data_sent = true;
    return std::unexpected(std::move(e));
  };
  // Dot-stuffing on the fly, in chunks, so a large message is never copied whole.
  std::string chunk;
  // The 8 spare bytes avoid a reallocation: at most 65535 bytes remain after the loop, and the
  // line end and final dot add 5, giving 65540 of 65544.
  chunk.reserve(kWriteChunk + 8);
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') chunk += '.';
    chunk += c;
    // Kept outside the chunk, so a dot that opens a line is still doubled when the preceding
    // newline went out with the previous chunk.
    line_start = c == '\n';
    if (chunk.size() >= kWriteChunk) {
      if (auto w = write(chunk); !w) return after_data(w.error());
      chunk.clear();
    }
  }
  // The final dot must stand on its own line. "a" gets a line end first, "a\r\n" does not, and an
  // empty message sends the dot line alone.
  if (!message.empty() && !(message.size() >= 2 && message.substr(message.size() - 2) == "\r\n")) chunk += "\r\n";
  chunk += ".\r\n";
  if (auto w = write(chunk); !w) return after_data(w.error());
  auto done = read_reply();
  if (!done) return after_data(done.error());
  if (done->kind() != 2) return after_data(SmtpError::reply(*done));
  return {};
}

// Builds in one string the same bytes that send writes in chunks, so the two must change together.
// "a\r\n.b" becomes "a\r\n..b\r\n.\r\n".
std::string dot_stuffed(std::string_view message) {
  std::string out;
  bool line_start = true;
  for (char c : message) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  if (!message.empty() && !(message.size() >= 2 && message.substr(message.size() - 2) == "\r\n")) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace pelinar::core
