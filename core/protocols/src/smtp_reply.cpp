/*
 * Recognises one SMTP reply at the start of a byte buffer and joins its lines for display.
 * scan_smtp_reply keeps nothing between calls: without a complete reply it returns an empty scan,
 * and the caller tries again with more bytes.
 */
#include "pelinar/core/smtp_reply.hpp"

#include "pelinar/core/text.hpp"

namespace pelinar::core {

std::string SmtpReply::text() const {
  std::string out;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    if (!out.empty()) out += ' ';
    out += l;
  }
  return out;
}

// "250-A\r\n250 B\r\n" gives code 250, the lines "A" and "B", and 14 bytes consumed; bytes after
// that belong to the next reply.
std::expected<SmtpReplyScan, std::string> scan_smtp_reply(std::string_view buffer) {
  SmtpReply reply;
  std::size_t at = 0;
  for (;;) {
    std::size_t lf = buffer.find('\n', at);
    if (lf == std::string_view::npos) {
      if (buffer.size() > kMaxSmtpReplyBytes) return std::unexpected(std::string("reply too long"));
      return SmtpReplyScan{};
    }
    if (lf + 1 > kMaxSmtpReplyBytes) return std::unexpected(std::string("reply too long"));
    std::string_view line = buffer.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto digit = [&](std::size_t i, char lo, char hi) { return i < line.size() && line[i] >= lo && line[i] <= hi; };
    bool separator_ok = line.size() == 3 || (line.size() > 3 && (line[3] == ' ' || line[3] == '-'));
    if (!digit(0, '2', '5') || !digit(1, '0', '5') || !digit(2, '0', '9') || !separator_ok)
      return std::unexpected("invalid reply line: " + text::lossy_utf8(line.substr(0, 200)));
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Code 0 marks that no line has been read yet; accepted codes start at 200.
    if (reply.code != 0 && code != reply.code) return std::unexpected(std::string("reply lines with different codes"));
    reply.code = code;
    reply.lines.push_back(text::lossy_utf8(line.size() > 4 ? line.substr(4) : std::string_view()));
    at = lf + 1;
    // A hyphen after the code announces another line; a space or a bare code ends the reply.
    if (line.size() == 3 || line[3] == ' ') return SmtpReplyScan{std::move(reply), at};
  }
}

}  // namespace pelinar::core
