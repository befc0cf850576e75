// SMTP server replies (RFC 5321 §4.2): one or more lines "ddd-text", the last one "ddd text" or
// "ddd", every line with the same code.
//
// Owns: cutting one reply out of the bytes read so far. The reader never reads ahead of the reply
// it was asked for, so the bytes that follow (a server that talks out of turn) stay where the
// caller can see them. A reply is at most 64 KiB; anything larger is refused.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelinar::core {

struct SmtpReply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line, without code, separator and line end

  // The lines on one line, joined with blanks (what an error shows).
  std::string text() const;
  // 2xx and 3xx.
  bool positive() const { return code >= 200 && code < 400; }
  int kind() const { return code / 100; }
  bool operator==(const SmtpReply&) const = default;
};

inline constexpr std::size_t kMaxSmtpReplyBytes = 64 * 1024;

struct SmtpReplyScan {
  std::optional<SmtpReply> reply;  // none: the buffer ends inside the reply
  std::size_t consumed = 0;        // bytes of the buffer that the reply took
};

// The first reply in `buffer`. Lines end with CR LF (a bare LF is taken too). Error texts:
// "invalid reply line: …", "reply lines with different codes", "reply too long".
std::expected<SmtpReplyScan, std::string> scan_smtp_reply(std::string_view buffer);

}  // namespace pelinar::core
