/*
 * Drives the client side of an IMAP session over a byte stream. A command method checks and quotes
 * its arguments, sends one tagged line and lets read_answer collect everything up to the matching
 * completion. The untagged part is then walked response by response: the command takes what it
 * asked for, unsolicited data is queued on the session or dropped, and what is left is ignored or
 * turned into an error. The stream buffer, the tag counter, the completion code and the literal
 * cap are shared by the commands, so one command must be finished before the next is sent.
 */
#include "pelinar/imap/client.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

namespace pelinar::imap {

using core::CoreError;

// ---------------------------------------------------------------- errors

namespace {

ImapError err(ImapError::Kind k, std::string detail = {}) { return ImapError{k, std::move(detail)}; }
std::unexpected<ImapError> fail(ImapError::Kind k, std::string detail = {}) {
  return std::unexpected(err(k, std::move(detail)));
}

// A character as it stands between single quotes in the Validate text.
std::string escape_char(char c) {
  switch (c) {
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\0': return "\\0";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
      return std::string(1, c);
  }
}

// Stops at the first forbidden character and hands it back as the whole detail, which is where
// ImapError::text() looks for it. Empty text passes.
ImapResult<void> refuse_any_of(std::string_view text, std::string_view chars) {
  for (char c : text)
    if (chars.find(c) != std::string_view::npos) return fail(ImapError::Kind::Validate, std::string(1, c));
  return {};
}

// The length is given explicitly because the set contains a NUL; built from the bare literal, the
// view would end before it and NUL would pass the check.
constexpr std::string_view kLineBreaks("\r\n\0", 3);
constexpr std::string_view kWhitespace(" \t\n\f\r\0", 6);

}  // namespace

// Builds the message from the kind and the detail, whose meaning depends on the kind: the stream's
// own message for Io, the server's words for No and Bad, the refused character for Validate, a
// byte count in decimal for TooLarge. Parse errors carry the offending bytes in the detail, but
// the text leaves them out.
std::string ImapError::text() const {
  switch (kind) {
    case Kind::Io: return detail;
    case Kind::Bad: return "Bad Response: " + detail;
    case Kind::No: return "No Response: " + detail;
    case Kind::ConnectionLost: return "Connection Lost";
    case Kind::ParseInvalid: return "Unable to parse status response";
    case Kind::ParseUnexpected: return "Encountered unexpected parse response";
    case Kind::ParseAuthentication: return "Unable to parse authentication response";
    case Kind::ParseDataNotUtf8: return "Unable to parse data as UTF-8 text";
    // An empty detail is shown as NUL, so the index never reaches into an empty string.
    case Kind::Validate: return fmt::format("Invalid character in input: '{}'", escape_char(detail.empty() ? '\0' : detail[0]));
    case Kind::Append: return "Could not append mail to mailbox";
    case Kind::TooLarge:
      // A limit of 0 means that none was recorded; the general literal maximum is shown then.
      // read_line reports its own limit this way too, which fits as long as kMaxLine and
      // kMaxLiteral are equal.
      return fmt::format("odpoveď servera je príliš veľká ({} bajtov, najviac {})", detail, limit ? limit : kMaxLiteral);
  }
  return detail;
}

// Only the text is passed on. Code that must tell a refusal from a lost connection has to look at
// the kind before this conversion.
CoreError imap_error_to_core(const ImapError& e) { return CoreError::imap(e.text()); }

// ---------------------------------------------------------------- flags, records

MessageFlag MessageFlag::classify(std::string_view a) {
  // The known system flags are reduced to their kind and carry no text. Whatever matches none of
  // them, such as "$Forwarded", becomes Custom with its own copy of the text, so the flag outlives
  // the answer it was read from.
  if (a == "\\Seen") return {Kind::Seen, {}};
  if (a == "\\Answered") return {Kind::Answered, {}};
  if (a == "\\Flagged") return {Kind::Flagged, {}};
  if (a == "\\Deleted") return {Kind::Deleted, {}};
  if (a == "\\Draft") return {Kind::Draft, {}};
  if (a == "\\Recent") return {Kind::Recent, {}};
  if (a == "\\*") return {Kind::MayCreate, {}};
  return {Kind::Custom, std::string(a)};
}

// Works as MessageFlag::classify does: a known attribute is just its kind, another one such as
// "\HasChildren" is Custom and keeps a copy of its text.
ListAttribute ListAttribute::classify(std::string_view a) {
  if (a == "\\Noinferiors") return {Kind::NoInferiors, {}};
  if (a == "\\Noselect") return {Kind::NoSelect, {}};
  if (a == "\\Marked") return {Kind::Marked, {}};
  if (a == "\\Unmarked") return {Kind::Unmarked, {}};
  return {Kind::Custom, std::string(a)};
}

namespace {
// Folds only a-z, whatever the locale; other bytes must match exactly. The sizes are compared
// first, which keeps std::equal from reading past the end of the shorter text.
bool ascii_ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return up(x) == up(y);
         });
}
}  // namespace

// The section is compared without regard to ASCII case, so "header" finds "HEADER"; the empty
// section finds the item of "BODY[]". The first match wins. The pointer leads into `items` and
// ends with them, and null means that the server sent no such section.
const FetchItem* FetchRecord::body_section(std::string_view section) const {
  for (const auto& it : items)
    if (it.kind == FetchItem::Kind::BodySection && ascii_ieq(it.section, section)) return &it;
  return nullptr;
}

const FetchItem* FetchRecord::find(FetchItem::Kind kind) const {
  for (const auto& it : items)
    if (it.kind == kind) return &it;
  return nullptr;
}

// ---------------------------------------------------------------- argument helpers

ImapResult<void> find_line_break(std::string_view text) { return refuse_any_of(text, kLineBreaks); }
// For arguments sent without quotes, where a space would already begin the next argument.
ImapResult<void> find_ascii_whitespace(std::string_view text) { return refuse_any_of(text, kWhitespace); }

namespace {
// Only the backslash and the double quote need escaping inside an IMAP quoted string: a"b becomes
// "a\"b". Line breaks are not looked at here, so the caller must have refused or replaced them.
std::string escape_quoted(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
}  // namespace

// Refuses text with CR, LF or NUL instead of changing it, because a silently altered mailbox name
// or password would mean something else. Bytes above 0x7F go through as they are. Empty text gives
// "", which is a valid argument.
ImapResult<std::string> quote_imap_string(std::string_view text) {
  if (auto r = find_line_break(text); !r) return std::unexpected(r.error());
  return escape_quoted(text);
}

// Unlike quote_imap_string this cannot fail: each control character becomes a space, since a
// search term loses little by it. That includes CR, LF and NUL, so the result can go into a
// command line without a further check.
std::string quote_imap_search(std::string_view text) {
  // Controls are replaced per code point: C1 controls are two-byte UTF-8 sequences (C2 80-9F).
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      cleaned += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      cleaned += ' ';
      ++i;
    } else {
      cleaned += static_cast<char>(c);
    }
  }
  return escape_quoted(cleaned);
}

// Reads the UID from a completion code as read_answer stores it: "APPENDUID 38505 3955" gives
// 3955. The validity number before it must be readable too. A UID set such as "3955:3957" gives
// none, because the colon is not a digit.
std::optional<std::uint32_t> appended_uid(std::string_view code) {
  auto number = [](std::string_view s) -> std::optional<std::uint32_t> {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range is
    // checked once, after the loop. Zero is refused because IMAP has no UID 0.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v == 0 || v > 0xffffffffu) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  constexpr std::string_view kName = "APPENDUID ";
  // The size must exceed the prefix, so at least one character is left after the space to be
  // examined.
  if (code.size() <= kName.size() || !ascii_ieq(code.substr(0, kName.size()), kName)) return std::nullopt;
  code.remove_prefix(kName.size());
  auto space = code.find(' ');
  if (space == std::string_view::npos || !number(code.substr(0, space))) return std::nullopt;
  return number(code.substr(space + 1));
}

// Turns a date that begins year-month-day into the form SEARCH expects: "2024-03-07" becomes
// "07-Mar-2024". Surrounding white space is ignored. Too few parts, or a month or day out of
// range, give none, which leaves the choice of what to do to the caller.
std::optional<std::string> imap_search_date(std::string_view text) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // More than three parts are accepted, so a time with a negative offset does no harm:
  // "2024-03-07T10:00-05:00" splits into four and the last is ignored.
  if (parts.size() < 3) return std::nullopt;
  std::string_view year = parts[0];
  if (year.size() != 4) return std::nullopt;
  // Numbers written as Rust's integer parser reads them: an optional "+", then digits.
  auto number = [](std::string_view s) -> std::optional<unsigned> {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Nine digits fit into 32 bits, so the sum below cannot overflow.
    if (s.empty() || s.size() > 9) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
  };
  auto month = number(parts[1]);
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  if (parts[2].size() < 2) return std::nullopt;
  // Only the first two characters count, which cuts off a time that follows: "07T10:00" is read as
  // 7.
  auto day = number(parts[2].substr(0, 2));
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // The names are fixed by the IMAP date syntax and must not follow the user's language.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{:02}-{}-{}", *day, kMonths[*month - 1], year);
}

// ---------------------------------------------------------------- base64

std::string base64_encode(std::string_view in) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 1 byte reserves (1 + 2) / 3 * 4 = 4, and 4 bytes
  // reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                      static_cast<unsigned char>(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One or two bytes are left over and padded to a full group. "M" (0x4D) gives v = 0x4D0000, the
  // indexes 19 and 16, and so "TQ==". With two bytes the third character carries data and only the
  // last is "=".
  if (i < in.size()) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict decoding: whole groups of four, no line breaks or spaces, padding only in the last two
// places of the last group. "TQ==" gives "M", while "TR==" is refused because its dropped bits are
// not zero. Empty input gives an empty string, which is different from none.
std::optional<std::string> base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // A "=" in another place falls through to val(), which does not know it, and so makes the
      // input invalid.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t w = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // The padding count decides how many of the three bytes are real: two "=" leave one byte, a
    // single "=" leaves two.
    out += static_cast<char>(w >> 16);
    if (pad < 2) out += static_cast<char>((w >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(w & 0xFF);
    // Canonical form: the bits dropped by padding must be zero.
    if ((pad == 1 && (v[2] & 3)) || (pad == 2 && (v[1] & 15))) return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------- reading and writing

Session::Session(std::unique_ptr<core::Stream> stream) : stream_(std::move(stream)) {}

// Replaces the whole buffer, so it may be called only once every byte in it has been used. Success
// with an empty buffer means end of stream; each caller has to check for that. After a failed read
// the buffer is empty too, so a later call reads afresh instead of using stale bytes.
ImapResult<void> Session::fill() {
  rbuf_.resize(8192);
  rpos_ = 0;
  auto n = stream_->read(std::span<char>(rbuf_.data(), rbuf_.size()));
  if (!n) {
    rbuf_.clear();
    return fail(ImapError::Kind::Io, n.error().message);
  }
  rbuf_.resize(*n);
  return {};
}

// Appends one line with its line end to `buf` and returns how many bytes were added. Bytes after
// the LF stay in rbuf_ for the next read. If the stream ends in the middle of a line, the part is
// returned as it is; the end is reported as ConnectionLost only when nothing at all was read.
ImapResult<std::size_t> Session::read_line(std::string& buf) {
  std::size_t appended = 0;
  for (;;) {
    if (rpos_ >= rbuf_.size()) {
      if (auto r = fill(); !r) return std::unexpected(r.error());
      if (rbuf_.empty()) {
        if (appended == 0) return fail(ImapError::Kind::ConnectionLost);
        return appended;
      }
    }
    std::string_view rest(rbuf_.data() + rpos_, rbuf_.size() - rpos_);
    auto lf = rest.find('\n');
    std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
    // Checked before the bytes are appended, so a server that never sends an LF cannot make the
    // line grow past the limit.
    if (appended + take > kMaxLine) return fail(ImapError::Kind::TooLarge, std::to_string(appended + take));
    buf.append(rest.substr(0, take));
    rpos_ += take;
    appended += take;
    if (lf != std::string_view::npos) return appended;
  }
}

// Appends exactly `n` bytes, whatever they contain; this is how literals are read, since they may
// hold line breaks. Buffered bytes are used first, because they precede what is still in the
// stream. An end of stream before the last byte is ConnectionLost.
ImapResult<void> Session::read_exact(std::string& buf, std::size_t n) {
  while (n > 0) {
    if (rpos_ >= rbuf_.size()) {
      // Large remainders go straight from the stream into the answer. The room for the rest is
      // made once and never zero-filled: a read brings one TLS record, and filling the whole
      // remainder before each would cost the square of the literal's size.
      if (n >= 8192) {
        std::size_t old = buf.size();
        core::IoResult<std::size_t> r = 0;
        buf.resize_and_overwrite(old + n, [&](char* data, std::size_t) {
          r = stream_->read(std::span<char>(data + old, n));
          // The value returned here becomes the string's new size, so only the bytes that were
          // really read count; after a failure the string has its former content. The error itself
          // travels out through `r`.
          return r ? old + *r : old;
        });
        if (!r) return fail(ImapError::Kind::Io, r.error().message);
        if (*r == 0) return fail(ImapError::Kind::ConnectionLost);
        n -= *r;
        continue;
      }
      if (auto r = fill(); !r) return r;
      if (rbuf_.empty()) return fail(ImapError::Kind::ConnectionLost);
    }
    std::size_t take = std::min(n, rbuf_.size() - rpos_);
    buf.append(rbuf_.data() + rpos_, take);
    rpos_ += take;
    n -= take;
  }
  return {};
}

// The line and its CR LF are joined first and sent with one write, so a short command is not split
// into two.
ImapResult<void> Session::write_line(std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size() + 2);
  line.append(bytes);
  line.append("\r\n");
  if (auto r = stream_->write_all(line); !r) return fail(ImapError::Kind::Io, r.error().message);
  return {};
}

namespace {

// The size of the literal that the pending response's current line announces at its end, when
// the response is data that may carry literals (FETCH, LIST, LSUB, STATUS); none otherwise. A
// hint only: the parser decides what the bytes are.
std::optional<std::size_t> literal_hint(std::string_view pending, std::size_t line_offset) {
  // Both the start of the response and the end of its current line are looked at. With "* 12 FETCH
  // (BODY[] {310}" and CR LF pending, the result is 310. The kind check keeps free text, such as
  // an "* OK" line that happens to end in "{5}", from making the session wait for bytes that never
  // come.
  if (pending.size() < 6 || pending.substr(0, 2) != "* ") return std::nullopt;
  char c = pending[2];
  // A digit covers every numbered response, including EXISTS and EXPUNGE, which simply do not end
  // in an announcement.
  bool data = (c >= '0' && c <= '9') || ascii_ieq(pending.substr(2, 5), "LIST ") ||
              ascii_ieq(pending.substr(2, 5), "LSUB ") || ascii_ieq(pending.substr(2, 7), "STATUS ");
  if (!data) return std::nullopt;
  std::string_view line = pending.substr(line_offset);
  if (line.size() < 5 || line.substr(line.size() - 3) != "}\r\n") return std::nullopt;
  std::size_t close = line.size() - 3;
  std::size_t i = close;
  // Accepts the "{310+}" form as well; the digits end before the plus sign.
  if (i > 0 && line[i - 1] == '+') --i;
  std::size_t digits_end = i;
  while (i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9') --i;
  // Without digits, or without the opening brace before them, it is ordinary text. The bound of 12
  // digits keeps the sum small; a longer number is left to the parser.
  if (i == digits_end || i == 0 || line[i - 1] != '{' || digits_end - i > 12) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t k = i; k < digits_end; ++k) n = n * 10 + static_cast<std::size_t>(line[k] - '0');
  return n;
}

}  // namespace

ImapResult<void> Session::read_response(std::string& buf) { return read_answer(buf, nullptr); }

namespace {
// Records the cap that applied, so that the message names it instead of the general maximum. The
// literal itself stays unread: the next read on this session would begin inside it.
std::unexpected<ImapError> too_large(std::size_t announced, std::size_t limit) {
  return std::unexpected(ImapError{ImapError::Kind::TooLarge, std::to_string(announced), limit});
}
}  // namespace

// Reads up to the completion of the last command sent. Without a sink `buf` ends up holding all
// untagged responses and not the completion line; with a sink each response is handed over and its
// bytes are discarded, so memory holds about one response at a time. A `buf` that is not empty is
// taken as the beginning of the answer. NO and BAD become errors with the server's text.
ImapResult<void> Session::read_answer(std::string& buf, const UntaggedSink* sink) {
  // write_command has raised tag_ already, so this is the tag of the command just sent. After the
  // third rise from 0 it is "a3".
  const std::string expected = fmt::format("a{}", tag_);
  // Cleared first, so a code from an earlier command cannot be taken for this one's.
  completion_code_.clear();
  std::size_t start = 0;  // the response under examination
  if (buf.empty())
    if (auto r = read_line(buf); !r) return std::unexpected(r.error());
  Response resp;
  std::size_t line_start = start;  // the current line of the pending response (after its last literal)
  for (;;) {
    // Everything read so far has been examined; the next response begins at the end of the buffer.
    if (start == buf.size()) {
      if (auto r = read_line(buf); !r) return std::unexpected(r.error());
      line_start = start;
      continue;
    }
    // A data line that ends in a literal announcement: read the literal and the line after it
    // before parsing, so that a response is parsed once, when it is whole.
    if (auto n = literal_hint(std::string_view(buf).substr(start), line_start - start); n && *n <= kMaxLiteral) {
      // Compared before the first byte is read, so a message over the caller's cap costs neither
      // the transfer nor the memory.
      if (*n > literal_cap_) return too_large(*n, literal_cap_);
      if (auto r = read_exact(buf, *n); !r) return r;
      // The same response may announce several literals. Only the text after the last one is
      // searched for the next, so bytes inside a literal are not mistaken for an announcement.
      line_start = buf.size();
      if (auto r = read_line(buf); !r) return std::unexpected(r.error());
      continue;
    }
    ParseResult p = parse_response(std::string_view(buf).substr(start), resp);
    switch (p.outcome) {
      case ParseResult::Outcome::Complete:
        if (resp.kind != Response::Kind::Tagged) {
          // The offset moves past the response but the bytes stay, because without a sink they are
          // the result.
          start += p.consumed;
          if (sink) {
            (*sink)(resp);
            // Handed over: its bytes are not needed any more (what follows is at most the
            // start of the next response).
            buf.erase(0, start);
            start = 0;
          }
          // Must follow the erase above: both offsets count from the front of `buf`, which has
          // just moved.
          line_start = start;
          continue;
        }
        // Commands are not overlapped, so a completion with another tag means that the two sides
        // no longer agree about where they are.
        if (resp.tag != expected) return fail(ImapError::Kind::ParseInvalid, buf);
        switch (resp.status) {
          case Status::Ok:
            if (resp.code) {
              // The code is copied out because its views point into `buf`, which is cut right
              // after. Name and arguments are rejoined with one space, the form appended_uid
              // reads.
              completion_code_.assign(resp.code->name);
              if (!resp.code->args.empty()) completion_code_.append(" ").append(resp.code->args);
            }
            // Drops the completion line, so the collectors see untagged responses only.
            buf.resize(start);
            return {};
          case Status::No:
            return fail(ImapError::Kind::No, resp.text.empty() ? "no explanation given" : std::string(resp.text));
          case Status::Bad:
            return fail(ImapError::Kind::Bad, resp.text.empty() ? "no explanation given" : std::string(resp.text));
          default: return fail(ImapError::Kind::ParseInvalid, buf);
        }
      case ParseResult::Outcome::Incomplete:
        // The parser met a literal that the hint did not announce. Only its bytes are read here;
        // the next round parses again and asks for the rest of the line.
        if (p.missing > 0) {
          if (p.missing > literal_cap_) return too_large(p.missing, literal_cap_);
          if (auto r = read_exact(buf, p.missing); !r) return r;
          line_start = buf.size();
        } else {
          line_start = buf.size();
          if (auto r = read_line(buf); !r) return std::unexpected(r.error());
        }
        continue;
      case ParseResult::Outcome::TooLarge: return fail(ImapError::Kind::TooLarge, std::to_string(p.announced));
      case ParseResult::Outcome::Invalid: return fail(ImapError::Kind::ParseInvalid, buf);
    }
  }
}

// The tag is raised before sending, even if the write then fails, so no two commands share one.
// The caller must read the answer before sending another command.
ImapResult<void> Session::write_command(std::string_view command) {
  ++tag_;
  return write_line(fmt::format("a{} {}", tag_, command));
}

// Returns the untagged responses as raw bytes. The completion has been checked already, so the
// caller need not look for NO or BAD.
ImapResult<std::string> Session::run_command(std::string_view command) {
  if (auto r = write_command(command); !r) return std::unexpected(r.error());
  std::string buf;
  if (auto r = read_response(buf); !r) return std::unexpected(r.error());
  return buf;
}

// For commands of which only success or failure matters. Untagged responses that came along are
// discarded with the answer and do not reach the unsolicited queue.
ImapResult<void> Session::simple(std::string_view command) {
  auto r = run_command(command);
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---------------------------------------------------------------- collectors

bool route_unsolicited_response(const Response& r, std::vector<UnsolicitedResponse>& queue) {
  switch (r.kind) {
    case Response::Kind::MailboxStatus: {
      UnsolicitedResponse u{UnsolicitedResponse::Kind::Status, 0, r.mailbox.value(), {}};
      for (auto& [k, v] : r.status_items) u.items.emplace_back(std::string(k), v);
      queue.push_back(std::move(u));
      return true;
    }
    case Response::Kind::Recent: queue.push_back({UnsolicitedResponse::Kind::Recent, r.number, {}, {}}); return true;
    case Response::Kind::Exists: queue.push_back({UnsolicitedResponse::Kind::Exists, r.number, {}, {}}); return true;
    case Response::Kind::Expunge: queue.push_back({UnsolicitedResponse::Kind::Expunge, r.number, {}, {}}); return true;
    case Response::Kind::Flags: return true;  // dropped
    default: return false;
  }
}

bool Session::route(const Response& r) { return route_unsolicited_response(r, unsolicited_); }

namespace {

// Walks the responses of an untagged answer. `take` answers true when it used the response;
// otherwise `route` may queue or drop it; what is handed back goes to `handed_back`, which
// answers true to ignore it. Unreadable bytes: ParseInvalid with the rest.
template <class Take, class Route, class HandedBack>
ImapResult<void> walk(std::string_view bytes, Take take, Route route, HandedBack handed_back) {
  // One Response serves the whole walk, so its vectors are allocated once; whatever a handler
  // wants to keep must be copied or moved out before it returns.
  Response r;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    ParseResult p = parse_response(bytes.substr(pos), r);
    // read_answer has already seen each response whole, so even Incomplete is an error here and
    // not a reason to read more.
    if (p.outcome != ParseResult::Outcome::Complete)
      return fail(ImapError::Kind::ParseInvalid, std::string(bytes.substr(pos)));
    pos += p.consumed;
    // The order matters: the command sees a response before the queue does, so EXPUNGE lines
    // answering an EXPUNGE command become its result and are not queued as news as well.
    if (take(r)) continue;
    if (route(r)) continue;
    if (!handed_back(r)) return fail(ImapError::Kind::ParseUnexpected, std::string(r.raw));
  }
  return {};
}

// Only appends flags and only sets the numbers that are present, so a reused record must have both
// reset beforehand, as stream_fetch does. Section texts remain views into the parsed bytes; the
// classified flags are independent of them.
void fill_record(Response& r, FetchRecord& rec) {
  rec.message = r.number;
  // Items move over (their flag lists with them); the parser's vector keeps its capacity.
  rec.items.assign(std::make_move_iterator(r.items.begin()), std::make_move_iterator(r.items.end()));
  rec.flags.reserve(2);
  for (const auto& it : rec.items) {
    switch (it.kind) {
      case FetchItem::Kind::Uid: rec.uid = static_cast<std::uint32_t>(it.number); break;
      case FetchItem::Kind::Rfc822Size:
        // A size that does not fit into 32 bits is left unset, so it reads as unknown and not as a
        // wrong small number.
        if (it.number <= 0xffffffffu) rec.size = static_cast<std::uint32_t>(it.number);
        break;
      case FetchItem::Kind::Flags:
        for (auto f : it.flags) rec.flags.push_back(MessageFlag::classify(f));
        break;
      default: break;
    }
  }
}

bool is_mailbox_data(Response::Kind k) {
  using K = Response::Kind;
  return k == K::Flags || k == K::List || k == K::Lsub || k == K::Search || k == K::MailboxStatus || k == K::Exists ||
         k == K::Recent;
}

}  // namespace

// The records hold views into `answer`, so the returned list takes the shared pointer along with
// them. Responses that are neither FETCH nor fit for the queue make the whole list fail with
// ParseUnexpected. An empty answer gives an empty list.
ImapResult<FetchList> parse_fetch_list(std::shared_ptr<const std::string> answer,
                                       std::vector<UnsolicitedResponse>& queue) {
  std::vector<FetchRecord> records;
  auto r = walk(
      *answer,
      [&](Response& resp) {
        if (resp.kind != Response::Kind::Fetch) return false;
        fill_record(resp, records.emplace_back());
        return true;
      },
      [&](const Response& resp) { return route_unsolicited_response(resp, queue); },
      [](const Response&) { return false; });
  if (!r) return std::unexpected(r.error());
  // Moving the pointer does not move the string, so the views made above stay valid.
  return FetchList(std::move(answer), std::move(records));
}

// The string is moved into its shared home before it is parsed. Done the other way round, the
// views could be left pointing at the old string, certainly for one short enough to be stored
// inside the object.
ImapResult<FetchList> Session::fetch_answer(std::string&& answer) {
  return parse_fetch_list(std::make_shared<const std::string>(std::move(answer)), unsolicited_);
}

// ---------------------------------------------------------------- commands

ImapResult<void> Session::login(std::string_view user, std::string_view password) {
  auto u = quote_imap_string(user);
  if (!u) return std::unexpected(u.error());
  auto p = quote_imap_string(password);
  if (!p) return std::unexpected(p.error());
  return simple(fmt::format("LOGIN {} {}", *u, *p));
}

// Runs a challenge and response exchange of any number of rounds. Each "+" line is decoded and
// given to `respond`, whose plain result is encoded here. The first line that is neither "+" nor
// "* " belongs to the completion; it is passed on to read_response, which would otherwise wait for
// a line that was already read.
ImapResult<void> Session::authenticate(std::string_view mechanism,
                                       const std::function<std::string(std::string_view)>& respond) {
  if (auto r = find_ascii_whitespace(mechanism); !r) return r;
  if (auto r = write_command(fmt::format("AUTHENTICATE {}", mechanism)); !r) return r;
  for (;;) {
    std::string line;
    if (auto r = read_line(line); !r) return std::unexpected(r.error());
    std::string_view l(line);
    // Untagged lines during the exchange are skipped and not queued.
    if (l.size() >= 2 && l.substr(0, 2) == "* ") continue;
    // A bare "+" without the space is accepted as an empty challenge, which mechanisms that let
    // the client speak first begin with.
    bool bare = l == "+\r\n";
    if (bare || l.substr(0, 2) == "+ ") {
      std::string challenge;
      if (!bare) {
        // The line must be text and read "+ {base64}\r\n".
        bool utf8 = true;
        for (std::size_t i = 0; i < l.size() && utf8;) {
          unsigned char c = static_cast<unsigned char>(l[i]);
          // The lead byte gives the length of the sequence: 0xC4 >> 5 is 6, so two bytes; 0xE2 >>
          // 4 is 14, so three. A stray continuation byte such as 0x80 matches none and gets 0,
          // which fails the check.
          int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
          if (len == 0 || i + len > l.size()) utf8 = false;
          for (int k = 1; utf8 && k < len; ++k)
            if ((static_cast<unsigned char>(l[i + k]) & 0xC0) != 0x80) utf8 = false;
          i += len ? len : 1;
        }
        if (!utf8) return fail(ImapError::Kind::ParseDataNotUtf8, line);
        if (l.size() < 4 || l.substr(l.size() - 2) != "\r\n") return fail(ImapError::Kind::ParseAuthentication, line);
        // Removes "+ " in front and CR LF behind, four characters together; the length check
        // before it guarantees that they exist.
        std::string_view b64 = l.substr(2, l.size() - 4);
        if (b64.find('\n') != std::string_view::npos) return fail(ImapError::Kind::ParseAuthentication, line);
        auto decoded = base64_decode(b64);
        if (!decoded) return fail(ImapError::Kind::ParseAuthentication, line);
        challenge = std::move(*decoded);
      }
      // An empty reply encodes to nothing, so just CR LF is sent.
      if (auto r = write_line(base64_encode(respond(challenge))); !r) return r;
      continue;
    }
    // The answer proper begins with this line.
    return read_response(line);
  }
}

// Several CAPABILITY lines add up to one list, in the order sent and with duplicates kept. Other
// untagged responses never fail this command: they are queued or ignored.
ImapResult<std::vector<std::string>> Session::capability() {
  auto ans = run_command("CAPABILITY");
  if (!ans) return std::unexpected(ans.error());
  std::vector<std::string> caps;
  auto r = walk(
      *ans,
      [&](const Response& resp) {
        if (resp.kind != Response::Kind::Capability) return false;
        for (auto a : resp.atoms) caps.emplace_back(a);
        return true;
      },
      [&](const Response& resp) { return route(resp); }, [](const Response&) { return true; });
  if (!r) return std::unexpected(r.error());
  return caps;
}

// Gathers what the server reports while opening the mailbox. Values it does not send keep their
// defaults in SelectInfo. If a line comes twice, the later number wins, while flags accumulate.
ImapResult<SelectInfo> Session::select(std::string_view mailbox) {
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  auto ans = run_command(fmt::format("SELECT {}", *q));
  if (!ans) return std::unexpected(ans.error());
  // Opening a mailbox always brings untagged data, so a bare OK is treated as an unreadable answer
  // and not as an empty mailbox.
  if (ans->empty()) return fail(ImapError::Kind::ParseInvalid, *ans);
  SelectInfo info;
  auto r = walk(
      *ans,
      [&](const Response& resp) {
        using K = Response::Kind;
        switch (resp.kind) {
          case K::Status:
            if (resp.status != Status::Ok) return false;
            if (resp.code) {
              const auto& c = *resp.code;
              if (ascii_ieq(c.name, "UIDVALIDITY")) info.uid_validity = c.number();
              else if (ascii_ieq(c.name, "UIDNEXT")) info.uid_next = c.number();
              else if (ascii_ieq(c.name, "UNSEEN")) info.unseen = c.number();
              else if (ascii_ieq(c.name, "PERMANENTFLAGS"))
                for (auto a : c.atoms()) info.permanent_flags.push_back(MessageFlag::classify(a));
            }
            // An OK with an unknown code, or with none, is accepted and ignored.
            return true;
          case K::Exists: info.exists = resp.number; return true;
          case K::Recent: info.recent = resp.number; return true;
          case K::Flags:
            for (auto a : resp.atoms) info.flags.push_back(MessageFlag::classify(a));
            return true;
          case K::MailboxStatus:
          // Here the routing is done inside the first handler, because EXISTS, RECENT and FLAGS
          // belong to the result and must not reach the queue. The second handler of this walk
          // therefore does nothing.
          case K::Expunge: return route(resp);
          default: return is_mailbox_data(resp.kind);  // LIST, LSUB, SEARCH: ignored
        }
      },
      [](const Response&) { return false; }, [](const Response&) { return false; });
  if (!r) return std::unexpected(r.error());
  return info;
}

// `items` goes out as given, so it must bring its own parentheses, as in "(MESSAGES UNSEEN)". Only
// those two values are kept. EXISTS and RECENT lines concern the selected mailbox and are passed
// over here.
ImapResult<StatusValues> Session::status(std::string_view mailbox, std::string_view items) {
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  if (auto c = find_line_break(items); !c) return std::unexpected(c.error());
  auto ans = run_command(fmt::format("STATUS {} {}", *q, items));
  if (!ans) return std::unexpected(ans.error());
  if (ans->empty()) return fail(ImapError::Kind::ParseInvalid, *ans);
  StatusValues v;
  auto r = walk(
      *ans,
      [&](const Response& resp) {
        using K = Response::Kind;
        switch (resp.kind) {
          case K::MailboxStatus:
            for (auto& [k, n] : resp.status_items) {
              // Clamps instead of cutting off high bits: 5000000000 becomes 4294967295, where a
              // plain cast would give 705032704.
              auto n32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xffffffffu));
              if (ascii_ieq(k, "MESSAGES")) v.messages = n32;
              else if (ascii_ieq(k, "UNSEEN")) v.unseen = n32;
            }
            return true;
          case K::Status: return resp.status == Status::Ok;
          case K::Exists:
          case K::Recent:
          case K::Flags: return true;
          case K::Expunge: return route(resp);
          default: return is_mailbox_data(resp.kind);
        }
      },
      [](const Response&) { return false; }, [](const Response&) { return false; });
  if (!r) return std::unexpected(r.error());
  return v;
}

// An absent argument is sent as "", so calling it with neither asks for the hierarchy delimiter
// alone. The names are returned as the server encodes them; escapes of quoted strings are removed,
// but modified UTF-7 is not decoded.
ImapResult<std::vector<ListEntry>> Session::list(std::optional<std::string_view> reference,
                                                 std::optional<std::string_view> pattern) {
  auto ref = quote_imap_string(reference.value_or(""));
  if (!ref) return std::unexpected(ref.error());
  auto pat = quote_imap_string(pattern.value_or(""));
  if (!pat) return std::unexpected(pat.error());
  auto ans = run_command(fmt::format("LIST {} {}", *ref, *pat));
  if (!ans) return std::unexpected(ans.error());
  std::vector<ListEntry> out;
  auto r = walk(
      *ans,
      [&](const Response& resp) {
        if (resp.kind != Response::Kind::List) return false;
        ListEntry e;
        for (auto a : resp.atoms) e.attributes.push_back(ListAttribute::classify(a));
        // A NIL delimiter leaves the entry's default, which tells a flat mailbox from one with a
        // hierarchy.
        if (resp.delimiter) e.delimiter = resp.delimiter->value();
        e.name = resp.mailbox.value();
        out.push_back(std::move(e));
        return true;
      },
      [&](const Response& resp) { return route(resp); },
      [](const Response& resp) { return resp.kind == Response::Kind::Fetch; });
  if (!r) return std::unexpected(r.error());
  return out;
}

ImapResult<void> Session::create(std::string_view mailbox) {
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  return simple(fmt::format("CREATE {}", *q));
}

ImapResult<void> Session::subscribe(std::string_view mailbox) {
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  return simple(fmt::format("SUBSCRIBE {}", *q));
}

namespace {
// The set may hold no white space, since it is sent unquoted and a space would turn its rest into
// items. The items may hold spaces, as "(UID FLAGS)" does, and are checked only for line breaks.
ImapResult<std::string> fetch_command(std::string_view verb, std::string_view set, std::string_view items) {
  if (auto r = find_ascii_whitespace(set); !r) return std::unexpected(r.error());
  if (auto r = find_line_break(items); !r) return std::unexpected(r.error());
  return fmt::format("{} {} {}", verb, set, items);
}
}  // namespace

// Keeps the whole answer in memory and returns records that point into it. `max_literal` can only
// lower the general maximum, not raise it.
ImapResult<FetchList> Session::buffered_fetch(std::string_view command, std::size_t max_literal) {
  if (auto r = write_command(command); !r) return std::unexpected(r.error());
  literal_cap_ = std::min(max_literal, kMaxLiteral);
  std::string buf;
  auto r = read_answer(buf, nullptr);
  // Restored before the result is looked at, so a failed fetch does not leave its cap behind for
  // the next command.
  literal_cap_ = kMaxLiteral;
  if (!r) return std::unexpected(r.error());
  return fetch_answer(std::move(buf));
}

// Gives each message to `sink` as soon as it is complete. The record and its views hold only
// during that call, because read_answer then discards the bytes. The sink must not run a command
// on this session, as the rest of the answer is still unread. An error may come after some
// messages have been delivered.
ImapResult<void> Session::stream_fetch(std::string_view command, const FetchSink& sink, std::size_t max_literal) {
  if (auto r = write_command(command); !r) return r;
  std::optional<ImapError> unexpected;
  FetchRecord record;
  UntaggedSink take = [&](Response& resp) {
    if (resp.kind == Response::Kind::Fetch) {
      // The one record is reused to save allocations; without these resets a message lacking a UID
      // or flags would show those of the one before.
      record.uid.reset();
      record.size.reset();
      record.flags.clear();
      fill_record(resp, record);
      sink(record);
      return;
    }
    if (route(resp)) return;
    // Read on to the completion, so that a NO or BAD of the command still wins.
    if (!unexpected) unexpected = err(ImapError::Kind::ParseUnexpected, std::string(resp.raw));
  };
  literal_cap_ = std::min(max_literal, kMaxLiteral);
  std::string buf;
  auto r = read_answer(buf, &take);
  literal_cap_ = kMaxLiteral;
  if (!r) return r;
  // Reached only when the command itself succeeded.
  if (unexpected) return std::unexpected(*unexpected);
  return {};
}

ImapResult<FetchList> Session::fetch(std::string_view set, std::string_view items, std::size_t max_literal) {
  auto c = fetch_command("FETCH", set, items);
  if (!c) return std::unexpected(c.error());
  // IMAP has no empty sequence set, so nothing is sent and the result is empty. The arguments are
  // checked first, so a bad item list fails even then.
  if (set.empty()) return FetchList{};
  return buffered_fetch(*c, max_literal);
}

ImapResult<FetchList> Session::uid_fetch(std::string_view set, std::string_view items, std::size_t max_literal) {
  auto c = fetch_command("UID FETCH", set, items);
  if (!c) return std::unexpected(c.error());
  if (set.empty()) return FetchList{};
  return buffered_fetch(*c, max_literal);
}

ImapResult<void> Session::fetch_each(std::string_view set, std::string_view items, const FetchSink& sink,
                                     std::size_t max_literal) {
  auto c = fetch_command("FETCH", set, items);
  if (!c) return std::unexpected(c.error());
  if (set.empty()) return {};
  return stream_fetch(*c, sink, max_literal);
}

ImapResult<void> Session::uid_fetch_each(std::string_view set, std::string_view items, const FetchSink& sink,
                                         std::size_t max_literal) {
  auto c = fetch_command("UID FETCH", set, items);
  if (!c) return std::unexpected(c.error());
  if (set.empty()) return {};
  return stream_fetch(*c, sink, max_literal);
}

// The result holds the FETCH responses with the new flags. With a ".SILENT" item the server
// normally sends none, and the list is empty.
ImapResult<FetchList> Session::store(std::string_view set, std::string_view items) {
  if (auto r = find_line_break(set); !r) return std::unexpected(r.error());
  if (auto r = find_line_break(items); !r) return std::unexpected(r.error());
  auto ans = run_command(fmt::format("STORE {} {}", set, items));
  if (!ans) return std::unexpected(ans.error());
  return fetch_answer(std::move(*ans));
}

ImapResult<FetchList> Session::uid_store(std::string_view set, std::string_view items) {
  if (auto r = find_line_break(set); !r) return std::unexpected(r.error());
  if (auto r = find_line_break(items); !r) return std::unexpected(r.error());
  auto ans = run_command(fmt::format("UID STORE {} {}", set, items));
  if (!ans) return std::unexpected(ans.error());
  return fetch_answer(std::move(*ans));
}

// The numbers of all SEARCH lines are merged into one set, sorted and without duplicates. No match
// gives an empty set, not an error.
ImapResult<std::set<std::uint32_t>> Session::uid_search(std::string_view criteria) {
  if (auto r = find_line_break(criteria); !r) return std::unexpected(r.error());
  auto ans = run_command(fmt::format("UID SEARCH {}", criteria));
  if (!ans) return std::unexpected(ans.error());
  std::set<std::uint32_t> out;
  auto r = walk(
      *ans,
      [&](const Response& resp) {
        if (resp.kind != Response::Kind::Search) return false;
        out.insert(resp.numbers.begin(), resp.numbers.end());
        return true;
      },
      [&](const Response& resp) { return route(resp); }, [](const Response&) { return false; });
  if (!r) return std::unexpected(r.error());
  return out;
}

namespace {
template <class Route>
ImapResult<std::vector<std::uint32_t>> expunge_list(const std::string& ans, Route route) {
  std::vector<std::uint32_t> out;
  auto r = walk(
      ans,
      [&](const Response& resp) {
        if (resp.kind != Response::Kind::Expunge) return false;
        out.push_back(resp.number);
        return true;
      },
      route, [](const Response& resp) { return resp.kind == Response::Kind::Fetch; });
  if (!r) return std::unexpected(r.error());
  return out;
}
}  // namespace

ImapResult<std::vector<std::uint32_t>> Session::expunge() {
  auto ans = run_command("EXPUNGE");
  if (!ans) return std::unexpected(ans.error());
  return expunge_list(*ans, [&](const Response& resp) { return route(resp); });
}

// The set names UIDs, but the numbers returned are message sequence numbers, as in expunge().
ImapResult<std::vector<std::uint32_t>> Session::uid_expunge(std::string_view set) {
  if (auto r = find_ascii_whitespace(set); !r) return std::unexpected(r.error());
  auto ans = run_command(fmt::format("UID EXPUNGE {}", set));
  if (!ans) return std::unexpected(ans.error());
  return expunge_list(*ans, [&](const Response& resp) { return route(resp); });
}

namespace {
// Shared by the move and copy commands: the set is sent unquoted, the mailbox quoted. Either being
// refused means that no command goes out.
ImapResult<std::string> set_and_mailbox(std::string_view verb, std::string_view set, std::string_view mailbox) {
  if (auto r = find_line_break(set); !r) return std::unexpected(r.error());
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  return fmt::format("{} {} {}", verb, set, *q);
}
}  // namespace

ImapResult<void> Session::uid_move(std::string_view set, std::string_view mailbox) {
  auto c = set_and_mailbox("UID MOVE", set, mailbox);
  return c ? simple(*c) : std::unexpected(c.error());
}
ImapResult<void> Session::uid_copy(std::string_view set, std::string_view mailbox) {
  auto c = set_and_mailbox("UID COPY", set, mailbox);
  return c ? simple(*c) : std::unexpected(c.error());
}
ImapResult<void> Session::move(std::string_view set, std::string_view mailbox) {
  auto c = set_and_mailbox("MOVE", set, mailbox);
  return c ? simple(*c) : std::unexpected(c.error());
}
ImapResult<void> Session::copy(std::string_view set, std::string_view mailbox) {
  auto c = set_and_mailbox("COPY", set, mailbox);
  return c ? simple(*c) : std::unexpected(c.error());
}

// Sends the message as a literal in two steps: the command line announces its size, and the bytes
// follow once the server has agreed. The result is the UID of the new message if the server
// reports one; none still means that the message was stored.
ImapResult<std::optional<std::uint32_t>> Session::append(std::string_view mailbox, std::string_view flags,
                                                         std::string_view message) {
  auto q = quote_imap_string(mailbox);
  if (!q) return std::unexpected(q.error());
  if (auto r = find_line_break(flags); !r) return std::unexpected(r.error());
  // The tripled braces print one literal pair around the number, so 310 bytes are announced as
  // "{310}". The count is in bytes and must match exactly what is written below, or the server
  // would take message text for commands.
  std::string line = flags.empty() ? fmt::format("APPEND {} {{{}}}", *q, message.size())
                                   : fmt::format("APPEND {} {} {{{}}}", *q, flags, message.size());
  if (auto r = write_command(line); !r) return std::unexpected(r.error());
  std::string cont;
  if (auto r = read_line(cont); !r) return std::unexpected(r.error());
  // Any line other than a continuation ends the attempt before a byte of the message is sent. The
  // server's own explanation is not passed on.
  if (cont.empty() || cont[0] != '+') return fail(ImapError::Kind::Append);
  // The message goes out from the caller's bytes (it may be tens of megabytes), the CR LF that
  // ends the command after it.
  if (auto r = stream_->write_all(message); !r) return fail(ImapError::Kind::Io, r.error().message);
  if (auto r = stream_->write_all("\r\n"); !r) return fail(ImapError::Kind::Io, r.error().message);
  std::string buf;
  if (auto r = read_response(buf); !r) return std::unexpected(r.error());
  // read_response has just set the code from this command's completion, so it must be read before
  // another command clears it.
  return appended_uid(completion_code_);
}

// The BYE that the server sends first is untagged, so it is read over and the tagged OK decides
// the result.
ImapResult<void> Session::logout() { return simple("LOGOUT"); }

}  // namespace pelinar::imap
