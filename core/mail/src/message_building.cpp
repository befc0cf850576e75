/*
 * Turns a sender and an Outgoing into the bytes of a MIME message plus the SMTP envelope and the
 * Message-ID. build_message reads the addresses first, then appends headers and body to one
 * string, which MultipartWriter and the part writers share by reference, so the order of calls is
 * the order of the bytes. The body nests as mixed, alternative, related; the outer level is left
 * out without attachments, the inner one without inline images. Errors are returned as values, and
 * the half-built message is dropped with them.
 */
#include "pelinar/core/message_building.hpp"

#include <sys/random.h>

#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "pelinar/core/header_encoding.hpp"
#include "pelinar/core/html_to_text.hpp"
#include "pelinar/core/mailbox_address.hpp"
#include "pelinar/core/base64.hpp"
#include "pelinar/core/transfer_encoding.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/uuid.hpp"

namespace pelinar::core {

namespace {

constexpr std::string_view kDefaultImageType = "image/png";
constexpr std::string_view kDefaultAttachmentType = "application/octet-stream";
constexpr std::string_view kNoRecipient = "missing destination address, invalid envelope";

// strchr also matches the terminating zero of its list, so a NUL byte has to be ruled out first or
// it would count as a special.
bool is_tspecial(unsigned char c) { return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }
bool is_token_char(unsigned char c) { return c > 0x20 && c < 0x7F && !is_tspecial(c); }

// Returns the index just past the run of token characters. A result equal to i means there was no
// token, which is how reads_as_mime_type notices an empty name or value.
std::size_t skip_token(std::string_view s, std::size_t i) {
  while (i < s.size() && is_token_char(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Writes the multiparts: "--B" before each part, "--B--" at the end; the CR LF before a
// delimiter belongs to it, so a body is written without a final line break.
class MultipartWriter {
 public:
  // Writes the Content-Type header and the blank line on construction, so it must be created
  // exactly where the multipart starts. It keeps a reference to out, which has to outlive it.
  MultipartWriter(std::string& out, std::string_view subtype, std::string boundary)
      : out_(out), boundary_(std::move(boundary)) {
    out_ += header_with_parameters("Content-Type", "multipart/" + std::string(subtype), {"boundary=\"" + boundary_ + "\""});
    out_ += "\r\n";
  }
  void next_part() {
    // The first delimiter directly follows the blank line after the headers; later ones begin with
    // the line break that ends the part before. With boundary B that gives "--B" once and
    // "\r\n--B" afterwards.
    out_ += first_ ? "--" : "\r\n--";
    out_ += boundary_;
    out_ += "\r\n";
    first_ = false;
  }
  // No destructor does this, so each writer needs an explicit close. An inner writer is closed
  // before the outer one goes on; otherwise the outer delimiter would cut the inner multipart
  // short.
  void close() {
    out_ += "\r\n--";
    out_ += boundary_;
    out_ += "--";
  }

 private:
  std::string& out_;
  std::string boundary_;
  bool first_ = true;
};

// The encoding is picked from the body itself, and the same value drives both the header and the
// switch, so the two cannot disagree.
void write_text_part(std::string& out, std::string_view subtype, std::string_view body) {
  TransferEncoding enc = choose_transfer_encoding(body, false);
  out += "Content-Type: text/";
  out += subtype;
  out += "; charset=utf-8\r\nContent-Transfer-Encoding: ";
  out += transfer_encoding_name(enc);
  out += "\r\n\r\n";
  switch (enc) {
    case TransferEncoding::SevenBit: append_7bit_body(out, body); break;
    case TransferEncoding::QuotedPrintable: append_quoted_printable(out, body); break;
    case TransferEncoding::Base64: append_base64_lines(out, body); break;
  }
}

// An image or attachment: its base64 data checked first (the caller frames the message), the
// body chosen from the decoded bytes. Canonical base64 that stays base64 is re-wrapped as is.
std::expected<void, std::string> write_binary_part(std::string& out, std::string_view headers, std::string_view data) {
  data = unicode::trim(data);
  TransferEncodingChooser chooser;
  // The scan hands decoded pieces to the chooser as it goes, so the data is checked and the
  // encoding picked without holding a full decoded copy. On an error here nothing has been added
  // to out yet.
  auto size = scan_base64_strict(data, [&](std::string_view piece) { chooser.feed(piece); });
  if (!size) return std::unexpected(std::move(size.error()));
  TransferEncoding enc = chooser.choose(true);
  // The headers passed in must end with a line break, because the encoding header is appended
  // right behind them.
  out += headers;
  out += "Content-Transfer-Encoding: ";
  out += transfer_encoding_name(enc);
  out += "\r\n\r\n";
  if (enc == TransferEncoding::Base64) {
    append_base64_rewrapped(out, data);
    return {};
  }
  // Only the 7bit and quoted-printable cases get here; they need the decoded bytes in memory.
  auto bytes = decode_base64_strict(data);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (enc == TransferEncoding::SevenBit) append_7bit_body(out, *bytes);
  else append_quoted_printable(out, *bytes);
  return {};
}

// A Content-ID is ASCII without blanks or angle brackets; any other byte is percent-encoded, as
// the "cid:" URL form writes it, so the header stays 7-bit and free of control characters.
std::string clean_content_id(std::string_view cid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : cid) {
    // A percent sign passes unchanged, so an id that is already encoded is not encoded twice. A
    // space, 0x20, becomes "%20": the high half gives 2 and the low half 0.
    if (c > 0x20 && c < 0x7F && c != '<' && c != '>') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A guess used to reserve the output once; if it is too low, the string merely grows. One
// thirty-eighth of the base64 size covers a two-byte line break per 76 characters: 7600 characters
// make 100 lines and 200 extra bytes.
std::size_t estimated_size(const Outgoing& m) {
  std::size_t n = 4096 + 2 * (m.html.size() + m.text.size()) + m.html.size() / 2;
  for (const auto& i : m.inline_images) n += i.data.size() + i.data.size() / 38 + 512;
  for (const auto& a : m.attachments) n += a.data.size() + a.data.size() / 38 + 512 + 3 * a.name.size();
  return n;
}

}  // namespace

// Works on decoded code points, so a multi-byte character is kept or dropped whole. Tab, CR and LF
// each become a space, so CR LF leaves two; other control characters up to U+009F vanish. Without
// line breaks the subject cannot start a new header.
std::string clean_subject(std::string_view subject) {
  std::string out;
  out.reserve(subject.size());
  for (std::size_t i = 0; i < subject.size();) {
    auto d = unicode::decode(subject, i);
    char32_t c = d.cp;
    if (c == '\r' || c == '\n' || c == '\t') out += ' ';
    else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) out.append(subject.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Collects the well-formed "<left@right>" ids and joins them with single spaces; text around them
// is dropped. An id needs exactly one "@" with something on both sides, and printable ASCII
// without blanks. The result is empty when none qualifies, and build_message then writes no reply
// headers.
std::string clean_message_ids(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::size_t gt = text.find('>', i + 1);
    if (gt == std::string_view::npos) break;
    std::string_view inner = text.substr(i + 1, gt - i - 1);
    bool ok = !inner.empty();
    for (unsigned char c : inner)
      if (c <= 0x20 || c >= 0x7F || c == '<') ok = false;
    std::size_t at = inner.find('@');
    ok = ok && at != std::string_view::npos && at > 0 && at + 1 < inner.size() && inner.find('@', at + 1) == std::string_view::npos;
    if (ok) {
      if (!out.empty()) out += ' ';
      out += '<';
      out += inner;
      out += '>';
      i = gt + 1;
    } else {
      // Moves on by one character, not past the ">", so a good id inside a bad one is still found:
      // "<a<b@c>" fails as a whole, then "<b@c>" is accepted.
      i += 1;
    }
  }
  return out;
}

// Unlike clean_subject, it removes line breaks without leaving a space. Angle brackets go too,
// since build_message puts its own pair around the address.
std::string sanitize_header_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto d = unicode::decode(text, i);
    char32_t c = d.cp;
    if (!(c < 0x20 || c == '<' || c == '>' || (c >= 0x7F && c <= 0x9F))) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Accepts "type/subtype" followed by any number of "; name=value" parameters, the value being a
// token or a quoted string. "text/plain; charset=utf-8" passes; "text", "image/" and "image/png;"
// do not. The caller puts a default type in place of a rejected one.
bool reads_as_mime_type(std::string_view s) {
  std::size_t i = skip_token(s, 0);
  if (i == 0 || i >= s.size() || s[i] != '/') return false;
  std::size_t j = skip_token(s, i + 1);
  if (j == i + 1) return false;
  i = j;
  while (i < s.size()) {
    i = skip_blanks(s, i);
    if (i >= s.size() || s[i] != ';') return false;
    i = skip_blanks(s, i + 1);
    std::size_t a = skip_token(s, i);
    if (a == i || a >= s.size() || s[a] != '=') return false;
    i = a + 1;
    if (i < s.size() && s[i] == '"') {
      for (++i;; ++i) {
        if (i >= s.size()) return false;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') break;
        // Steps onto the escaped character so that an escaped quote does not end the string; the
        // check below catches a backslash at the very end.
        if (c == '\\') ++i;
        else if (c < 0x20 || c >= 0x7F) return false;
        if (i >= s.size()) return false;
      }
      ++i;
    } else {
      std::size_t v = skip_token(s, i);
      if (v == i) return false;
      i = v;
    }
  }
  return true;
}

// The names come from fixed tables and not from strftime, so the locale cannot change them.
// gmtime_r yields UTC, which makes the fixed "+0000" true. The epoch gives "Thu, 01 Jan 1970
// 00:00:00 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Forty characters stay within MIME's limit of 70 for a boundary. One read of 64 bytes is normally
// enough, as just 8 of 256 byte values are thrown away; otherwise the loop reads again.
std::string random_boundary() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 40) {
    unsigned char buf[64];
    ssize_t n = getrandom(buf, sizeof buf, 0);
    if (n <= 0) continue;  // interrupted; the kernel's pool never runs dry once seeded
    for (ssize_t i = 0; i < n && out.size() < 40; ++i)
      if (buf[i] < 248) out += kChars[buf[i] % 62];  // 248 = 4 × 62: no bias
  }
  return out;
}

Result<BuiltMessage> build_message(std::string_view sender_name, std::string_view sender_email, const Outgoing& m,
                                   const BuildOptions& options) {
  auto address_error = [](std::string_view text, const std::string& why) {
    return std::unexpected(CoreError::smtp(fmt::format("adresa „{}“: {}", text, why)));
  };
  const std::string from_text = fmt::format("{} <{}>", sender_name, sender_email);
  auto from = read_mailbox(from_text);
  if (!from) return address_error(from_text, from.error());

  BuiltMessage built;
  built.envelope_from = from->address;
  std::vector<Mailbox> to, cc;
  // The three lists all feed the envelope, but Bcc addresses are kept out of to and cc, so no
  // header names them. Duplicates stay in. The first unreadable address ends the build.
  for (const auto* list : {&m.to, &m.cc, &m.bcc}) {
    for (const auto& entry : *list) {
      auto mb = read_mailbox(entry);
      if (!mb) return address_error(entry, mb.error());
      // Has to copy the address before the mailbox is moved into to or cc below.
      built.envelope_to.push_back(mb->address);
      if (list == &m.to) to.push_back(std::move(*mb));
      else if (list == &m.cc) cc.push_back(std::move(*mb));
    }
  }

  std::string left = options.message_id_left;
  if (left.empty()) {
    auto id = uuid_v4();
    if (!id) return std::unexpected(id.error());
    left = std::move(*id);
  }
  built.message_id = fmt::format("<{}@{}>", left, address_domain_part(from->address));
  // Called for mixed, alternative and related in that order, so a boundary function given in the
  // options must return a different value each time.
  auto boundary = [&] { return options.boundary ? options.boundary() : random_boundary(); };

  std::string& out = built.bytes;
  out.reserve(estimated_size(m));
  out += fold_header("From", mailbox_list_tokens({*from}));
  out += fold_header("Subject", unstructured_tokens(clean_subject(m.subject)));
  if (!to.empty()) out += fold_header("To", mailbox_list_tokens(to));
  if (!cc.empty()) out += fold_header("Cc", mailbox_list_tokens(cc));
  if (m.read_receipt) {
    std::string receipt = fmt::format("{} <{}>", sanitize_header_text(sender_name), sanitize_header_text(sender_email));
    out += fold_header(kDispositionNotificationHeader, unstructured_tokens(receipt));
  }
  if (!m.in_reply_to.empty()) {
    std::string ids = clean_message_ids(m.in_reply_to);
    if (!ids.empty()) {
      std::vector<HeaderToken> tokens;
      std::size_t at = 0;
      while (at < ids.size()) {
        std::size_t sp = ids.find(' ', at);
        // clean_message_ids leaves single spaces between ids, so cutting at spaces yields whole
        // ids, one per token.
        tokens.push_back({" ", ids.substr(at, sp == std::string::npos ? std::string::npos : sp - at)});
        at = sp == std::string::npos ? ids.size() : sp + 1;
      }
      out += fold_header("In-Reply-To", tokens);
      out += fold_header("References", tokens);
    }
  }
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + rfc5322_date(options.date.value_or(std::chrono::system_clock::now())) + "\r\n";
  out += "Message-ID: " + built.message_id + "\r\n";

  const std::string plain = m.text.empty() ? html_to_plain_text(m.html) : m.text;
  std::optional<MultipartWriter> mixed;
  if (!m.attachments.empty()) {
    mixed.emplace(out, "mixed", boundary());
    mixed->next_part();
  }
  {
    // Parts of an alternative go from least to most preferred, so the plain text comes before the
    // HTML.
    MultipartWriter alternative(out, "alternative", boundary());
    alternative.next_part();
    write_text_part(out, "plain", plain);
    alternative.next_part();
    if (m.inline_images.empty()) {
      write_text_part(out, "html", m.html);
    } else {
      // The images sit beside the HTML in one related part, where its "cid:" links can find them
      // by Content-ID.
      MultipartWriter related(out, "related", boundary());
      related.next_part();
      write_text_part(out, "html", m.html);
      for (const auto& image : m.inline_images) {
        related.next_part();
        std::string headers = fmt::format(
            "Content-Type: {}\r\nContent-Disposition: inline\r\nContent-ID: <{}>\r\n",
            reads_as_mime_type(image.mime) ? std::string_view(image.mime) : kDefaultImageType, clean_content_id(image.cid));
        if (auto r = write_binary_part(out, headers, image.data); !r)
          return std::unexpected(CoreError::smtp(fmt::format("obrázok {}: {}", image.cid, r.error())));
      }
      related.close();
    }
    alternative.close();
  }
  if (mixed) {
    for (const auto& a : m.attachments) {
      mixed->next_part();
      std::string headers = fmt::format(
          "Content-Type: {}\r\n{}", reads_as_mime_type(a.mime) ? std::string_view(a.mime) : kDefaultAttachmentType,
          header_with_parameters("Content-Disposition", "attachment", filename_parameters(a.name)));
      if (auto r = write_binary_part(out, headers, a.data); !r)
        return std::unexpected(CoreError::smtp(fmt::format("príloha {}: {}", a.name, r.error())));
    }
    mixed->close();
  }
  // close() ends without a line break, so the message's last one is added here.
  out += "\r\n";

  // Tested last, so a bad address, image or attachment is reported ahead of a missing recipient.
  if (built.envelope_to.empty()) return std::unexpected(CoreError::smtp(std::string(kNoRecipient)));
  return built;
}

}  // namespace pelinar::core
