/*
 * Reads JSON text in place through a cursor and writes JSON text into a growing string, with
 * codecs that map strings, booleans and string maps to and from both the text and the DOM. The
 * reader's methods share pos_: a caller looks at the next byte, eats the opening quote or bracket
 * itself, and then calls the method that reads the rest. Containers follow a fixed order: enter,
 * eat the bracket, loop on next_element or next_key until it yields false, leave, then end_seq or
 * end_map, which eats the closing bracket. Failures come back as ParseError values, whose line and
 * column are worked out from pos_ at the moment of failure. The writer needs no such calls for
 * commas, since it keeps one flag per open container and places them itself.
 */
#include "pelinar/core/json_struct.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "pelinar/core/text.hpp"

namespace pelinar::core::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

using text::append_utf8;
std::size_t utf8_sequence(std::string_view s, std::size_t i) { return text::utf8_sequence_length(s, i); }

// The end of the run from `i` of bytes that a JSON string holds as they are: ASCII from the
// space on, without the quote and the backslash. Eight bytes at a time, for large strings.
std::size_t plain_run_end(std::string_view s, std::size_t i) {
  // The usual zero-byte trick: subtracting 1 from each byte sets the high bit of a byte that was
  // 0. A borrow can also mark a byte above a real zero, so the result is good for a yes or no on
  // the whole word, not for finding the byte. That is why the loop just breaks and leaves the
  // exact stop to the bytewise loop below.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    // XOR with a word full of quotes turns each quote into a zero byte, and the same goes for the
    // backslash, so one test serves both.
    if ((w & kHighs) | below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'))) break;
  }
  // Finishes the last seven bytes or fewer, or finds the stop inside the word that broke the loop
  // above. The result is s.size() when nothing stops the run, so callers must check for the end
  // before reading s[i].
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

// A string that outgrew its first run of plain bytes may have room for twice its bytes. A long
// one lives as long as the document read into it, so it is cut to size; a short one is not worth
// the copy.
void fit_long_string(std::string& s) {
  constexpr std::size_t kLong = 64 * 1024;
  // Example: 65536 bytes in a capacity of 131072 leave 65536 spare, more than a quarter (16384),
  // so the string is cut; with a capacity of 70000 the spare 4464 is not worth another copy.
  if (s.size() >= kLong && s.capacity() - s.size() > s.size() / 4) s.shrink_to_fit();
}

}  // namespace

// Uses the same wording as the overload for DOM values, so a type mismatch reads alike whether it
// is found in text or in a document: 12 gives "integer `12`" and 1.0 gives "floating point `1.0`".
std::string unexpected(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + format_float(n.f) + "`";
}

// ------------------------------------------------------------------ TextReader
ParseError TextReader::at(std::string_view what, std::size_t consumed) const {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < consumed && i < s_.size(); ++i) {
    if (s_[i] == '\n') ++line, col = 0;
    else ++col;
  }
  return {std::string(what), line, col};
}

ParseError TextReader::error(std::string_view what) const { return at(what, pos_); }
// Counts the byte at pos_ as consumed, so the column names the offending byte itself, whereas
// error() names the last byte already eaten. At the end of the text there is no such byte and the
// position is that of the last one.
ParseError TextReader::peek_error(std::string_view what) const {
  return at(what, pos_ < s_.size() ? pos_ + 1 : s_.size());
}
ParseError TextReader::fix_position(ParseError e) const {
  if (e.line != 0) return e;
  return at(e.what, pos_);
}

std::optional<unsigned char> TextReader::parse_whitespace() {
  while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
  return peek();
}

// Takes one level of nesting; each success must be paired with leave(). A refusal gives its level
// back first, so a caller that fails here returns without calling leave(). With the counter at 3,
// two nested containers are admitted and the third is refused.
Status TextReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  return {};
}

// Reads the rest of a literal whose first letter the caller has already eaten. The cursor moves
// before the comparison, so error() counts the wrong byte: "nulx" fails at column 4.
Status TextReader::parse_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (s_[pos_++] != c) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Builds the message for a value of the wrong type. Scalars are read in full so that the message
// can quote them, and if the scalar is itself malformed, that syntax error is returned instead. A
// container is named without being read. Example: 12 where a string is wanted gives "invalid type:
// integer `12`, expected a string" at column 2.
ParseError TextReader::peek_invalid_type(std::string_view expected) {
  auto p = peek();
  std::string what;
  switch (p.value_or('\0')) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      what = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      what = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      what = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string s;
      if (auto r = parse_str(s); !r) return r.error();
      what = "string " + debug_quote(s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (*p == '-' || is_digit(*p)) {
        auto n = parse_number();
        if (!n) return n.error();
        what = unexpected(*n);
        break;
      }
      return peek_error("expected value");
  }
  return at("invalid type: " + what + ", expected " + std::string(expected), pos_);
}

// Needs pos_ to be on a '-' or a digit, as the first byte is read without a bounds check. The
// syntax is walked first, by the JSON grammar; the token it delimits is then converted, as an
// integer if it fits and otherwise as a double.
std::expected<Number, ParseError> TextReader::parse_number() {
  auto fail = [&](std::string_view what) { return std::unexpected(peek_error(what)); };
  std::size_t start = pos_;
  bool negative = false;
  if (s_[pos_] == '-') {
    negative = true;
    ++pos_;
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
  }
  // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 is refused.
  if (s_[pos_] == '0') {
    ++pos_;
    if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number");
  } else if (is_digit(s_[pos_])) {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  } else {
    return fail("invalid number");
  }
  bool is_float = false;
  if (pos_ < s_.size() && s_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  std::string_view tok = s_.substr(start, pos_ - start);
  Number n;
  // An integer token is read as a magnitude without its sign. One too large for 64 bits, such as
  // 18446744073709551616, makes from_chars fail and falls through to the double below.
  if (!is_float) {
    std::string_view digits = negative ? tok.substr(1) : tok;
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
    if (ec == std::errc()) {
      if (!negative) {
        n.kind = Number::Kind::Unsigned;
        n.u = mag;
        return n;
      }
      // "-0" and magnitudes below INT64_MIN are floating point
      if (mag != 0 && mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        // The limit is 9223372036854775808, one more than the largest positive value, so that
        // INT64_MIN still fits. The negation is done unsigned, where it wraps instead of
        // overflowing: for -5, 0 - 5 becomes 2^64 - 5, which converts to -5.
        n.kind = Number::Kind::Signed;
        n.i = static_cast<std::int64_t>(0 - mag);
        return n;
      }
    }
  }
  // Reached by fractions, exponents, integers beyond 64 bits and "-0", whose sign a double can
  // keep.
  double d = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  // from_chars gives the same code for too large and too small, so the exponent's sign decides:
  // 1e-400 becomes 0.0 and -1e-400 becomes -0.0, while 1e400 is an error. Range errors point at
  // the token's first byte, not at pos_, which is already past it.
  if (ec == std::errc::result_out_of_range) {
    // underflow rounds to zero; overflow is an error
    auto e = tok.find_first_of("eE");
    if (std::abs(d) > 1.0 || e == std::string_view::npos || tok[e + 1] != '-')
      return std::unexpected(at("number out of range", start + 1));
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || std::isinf(d)) {
    return std::unexpected(at("number out of range", start + 1));
  }
  n.kind = Number::Kind::Float;
  n.f = d;
  return n;
}

// Reads exactly four hex digits, shifting by 16 for each: "00e9" gives 0, 0, 14, then 14 * 16 + 9
// = 233. On a bad digit the cursor stays on it, so the error points there.
Status TextReader::hex4(std::uint32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= s_.size()) return std::unexpected(peek_error("EOF while parsing a string"));
    char c = s_[pos_];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::unexpected(peek_error("invalid escape"));
    cp = cp * 16 + d;
    ++pos_;
  }
  return {};
}

// Decodes the string whose opening quote has been eaten and eats the closing one. It appends to
// out without clearing it, so a caller that reuses a buffer must clear it first. Each turn copies
// a plain run and then handles the one thing that stopped it: the end, the quote, a control
// character, an escape or a multibyte sequence.
Status TextReader::parse_str(std::string& out) {
  auto fail = [&](std::string_view what) { return std::unexpected(peek_error(what)); };
  for (;;) {
    // copy the run of plain bytes at once
    std::size_t run = plain_run_end(s_, pos_);
    out.append(s_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= s_.size()) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      fit_long_string(out);
      return {};
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '\\') {
      ++pos_;
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      // The cursor is now past the escape letter, so the failing branches step back one byte
      // before peek_error, which counts the byte under the cursor.
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (auto r = hex4(cp); !r) return r;
          // A low surrogate cannot come first in a pair, so it is refused before it could be
          // encoded on its own.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            --pos_;
            return fail("lone leading surrogate in hex escape");
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              if (pos_ >= s_.size()) return fail("EOF while parsing a string");
              return fail("unexpected end of hex escape");
            }
            pos_ += 2;
            std::uint32_t lo;
            if (auto r = hex4(lo); !r) return r;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              --pos_;
              return fail("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
      continue;
    }
    // Quotes, backslashes and control characters are handled above, so this byte is 0x80 or
    // higher. A length of 0 means that no valid sequence starts here.
    std::size_t n = utf8_sequence(s_, pos_);
    if (n == 0) return fail("invalid unicode code point");
    out.append(s_.substr(pos_, n));
    pos_ += n;
  }
}

// A skipped string: escapes must be well formed, the bytes are not decoded.
Status TextReader::ignore_str() {
  for (;;) {
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= s_.size()) return std::unexpected(peek_error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return std::unexpected(peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
    ++pos_;  // backslash
    if (pos_ >= s_.size()) return std::unexpected(peek_error("EOF while parsing a string"));
    char e = s_[pos_++];
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': {
        std::uint32_t cp;
        if (auto r = hex4(cp); !r) return r;
        break;
      }
      default: --pos_; return std::unexpected(peek_error("invalid escape"));
    }
  }
}

// A skipped number: its syntax is checked, its range is not.
Status TextReader::ignore_number() {
  auto fail = [&](std::string_view what) { return std::unexpected(peek_error(what)); };
  // Like parse_number, this starts on a '-' or a digit. Nothing is converted, so 1e400 is skipped
  // without complaint.
  if (s_[pos_] == '-') ++pos_;
  if (pos_ >= s_.size()) return fail("invalid number");
  if (s_[pos_] == '0') {
    ++pos_;
    if (pos_ < s_.size() && is_digit(s_[pos_])) return fail("invalid number");
  } else if (is_digit(s_[pos_])) {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  } else {
    return fail("invalid number");
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return fail("invalid number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  return {};
}

// Each outer turn reads one scalar or opens one container; the inner loop then closes whatever
// ends there. For [1,{"a":2}] the stack goes "[", "[{", "[" and empty, and the function returns as
// the last bracket is eaten. The nesting counter used by enter() is not touched, so its limit does
// not apply to skipped values.
Status TextReader::ignore_value() {
  // Iterative, with an explicit stack of open containers, so that a deep value cannot exhaust
  // the call stack.
  std::string stack;
  for (;;) {
    auto p = parse_whitespace();
    if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
    bool opened = false;
    switch (*p) {
      case 'n': ++pos_; if (auto r = parse_ident("ull"); !r) return r; break;
      case 't': ++pos_; if (auto r = parse_ident("rue"); !r) return r; break;
      case 'f': ++pos_; if (auto r = parse_ident("alse"); !r) return r; break;
      case '"': ++pos_; if (auto r = ignore_str(); !r) return r; break;
      case '[':
      case '{':
        stack += static_cast<char>(*p);
        ++pos_;
        opened = true;
        break;
      default:
        if (*p == '-' || is_digit(*p)) {
          if (auto r = ignore_number(); !r) return r;
          break;
        }
        return std::unexpected(peek_error("expected value"));
    }
    // A scalar with no container open was the whole value.
    if (stack.empty()) return {};
    // After a value (or an opening bracket): close containers until one wants another member.
    bool accept_comma = !opened;
    // A comma counts only after a complete value, and a closing bracket counts as completing one.
    // Right after an opening bracket the container may close at once; any other byte there starts
    // the first member and is left unread for the next turn.
    for (;;) {
      char frame = stack.back();
      auto q = parse_whitespace();
      if (!q) return std::unexpected(peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (accept_comma && *q == ',') {
        ++pos_;
        break;
      }
      if ((frame == '[' && *q == ']') || (frame == '{' && *q == '}')) {
        ++pos_;
        stack.pop_back();
        if (stack.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // The stack is not empty here, as emptying it returns above. In an object the key and colon
    // are consumed now, so the outer loop sees just the value. A comma before '}' therefore ends
    // as "key must be a string".
    if (stack.back() == '{') {
      auto q = parse_whitespace();
      if (!q) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*q != '"') return std::unexpected(peek_error("key must be a string"));
      ++pos_;
      if (auto r = ignore_str(); !r) return r;
      if (auto r = parse_object_colon(); !r) return r;
    }
  }
}

namespace {

bool json_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
// A byte below '0' gives a negative difference that turns into a huge unsigned number, so the
// single comparison with 9 rejects bytes on both sides of the digits.
unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); }  // > 9: no digit

// The commas of the run from `i` of digits, commas and blanks (an array of plain numbers), and so
// at most one less than the numbers it holds. Eight bytes at a time while they are digits and
// commas, since counting costs what reading does.
std::size_t commas_of_number_run(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t commas = 0;
  for (;;) {
    // The range test adds to each byte so that its high bit shows the comparison. For '7' (0x37),
    // adding 0x54 gives 0x8B, so it is not below ','; adding 0x46 gives 0x7D, so it is below ':'.
    // A carry into the next byte can come only from a non-ASCII byte, which fails the test itself,
    // so a word that passes is judged correctly.
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, 8);
      // Every byte ASCII and from ',' to '9', and none of '-', '.', '/'.
      const std::uint64_t in_range = (w + kOnes * (0x80 - ',')) & ~(w + kOnes * (0x80 - ':')) & ~w & kHighs;
      const std::uint64_t between = zero_bytes(w ^ (kOnes * '-')) | zero_bytes(w ^ (kOnes * '.')) | zero_bytes(w ^ (kOnes * '/'));
      // Blanks also end the word loop. The code below then takes one byte, and the word loop tries
      // again from the next.
      if (in_range != kHighs || between) break;
      // Exact once every byte is a digit or a comma: a false mark needs a '-' beside a comma.
      commas += static_cast<std::size_t>(std::popcount(zero_bytes(w ^ (kOnes * ','))));
    }
    if (i >= s.size()) return commas;
    const char c = s[i];
    if (c == ',') ++commas;
    else if (digit_of(c) > 9 && !json_blank(c)) return commas;
    ++i;
  }
}

}  // namespace

// Appends the leading elements that are plain integers from 0 to 255 and returns how many there
// were. It reports no errors: it stops before the first element it cannot take and leaves pos_
// just after the last one taken, ready for next_element. Example: after the bracket of [1, 2,300]
// it stores 1 and 2, returns 2 and stands on the second comma.
std::size_t TextReader::read_plain_bytes(bool first, std::vector<std::uint8_t>& out) {
  const char* const begin = s_.data();
  const char* const end = begin + s_.size();
  // Room for every number of the run ahead, taken once: growing a large array moves it again at
  // each step, and each new page of it costs a fault.
  const std::size_t had = out.size();
  // The writes through w are not bounds-checked, so this size must cover them. Every element after
  // the first eats a comma of the counted run, hence the one extra: "7]" has no comma but one
  // number.
  out.resize(had + commas_of_number_run(s_, pos_) + 1);
  std::uint8_t* w = out.data() + had;
  const char* p = begin + pos_;  // just after the last element read
  for (;; first = false) {
    // q looks ahead while p marks the end of the last accepted element. Every break below thus
    // discards a half-read element together with the comma before it.
    const char* q = p;
    if (!first) {
      while (q < end && json_blank(*q)) ++q;
      if (q == end || *q != ',') break;
      ++q;
    }
    while (q < end && json_blank(*q)) ++q;
    if (q == end) break;
    unsigned value = digit_of(*q);
    if (value > 9) break;
    ++q;
    // At most three digits are taken, and none after a leading zero, so value cannot exceed 999
    // before the range check.
    if (value != 0 && q < end && digit_of(*q) <= 9) {
      value = value * 10 + digit_of(*q++);
      if (q < end && digit_of(*q) <= 9) value = value * 10 + digit_of(*q++);
    }
    // A fourth digit, a digit after a leading zero, a fraction or an exponent: the element is read
    // the ordinary way (a number above 255, an error, a floating-point number).
    if (q < end && (digit_of(*q) <= 9 || *q == '.' || *q == 'e' || *q == 'E')) break;
    if (value > 255) break;
    *w++ = static_cast<std::uint8_t>(value);
    p = q;
  }
  // Gives back the room counted for numbers that were not taken, leaving the earlier contents and
  // the new bytes.
  const auto count = static_cast<std::size_t>(w - (out.data() + had));
  out.resize(had + count);
  pos_ = static_cast<std::size_t>(p - begin);
  return count;
}

// Moves to the next element: true with the cursor on its first byte, false with the cursor still
// on ']', which end_seq eats. The caller starts with first set to true and passes the same
// variable each time, as it decides whether a comma is required. A comma right after the bracket,
// as in [,1], is not caught here but by the value reader, which finds no value.
std::expected<bool, ParseError> TextReader::next_element(bool& first) {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*p == ']') return false;
  if (*p == ',' && !first) {
    ++pos_;
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `]`"));
  }
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  // The closing bracket was ruled out above, so finding it now means that a comma came before it,
  // as in [1,].
  if (*p == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

// The counterpart of next_element for objects. On true the key's opening quote is still unread, so
// the caller eats it before parse_str; on false the '}' is left for end_map.
std::expected<bool, ParseError> TextReader::next_key(bool& first) {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p == '}') return false;
  if (*p == ',' && !first) {
    ++pos_;
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*p == '"') return true;
  if (*p == '}') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("key must be a string"));
}

Status TextReader::parse_object_colon() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return {};
}

// Eats the closing bracket. A reader that stopped before the array's end arrives here with
// elements left over, which are reported as trailing characters; a comma followed directly by ']'
// is told apart as a trailing comma.
Status TextReader::end_seq() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*p == ']') {
    ++pos_;
    return {};
  }
  if (*p == ',') {
    ++pos_;
    auto q = parse_whitespace();
    return std::unexpected(peek_error(q == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

Status TextReader::end_map() {
  auto p = parse_whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*p == '}') {
    ++pos_;
    return {};
  }
  if (*p == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

// Called after the outermost value, since nothing but whitespace may follow it.
Status TextReader::end() {
  if (parse_whitespace()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// ------------------------------------------------------------------ Writer
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

// The separator belongs to the enclosing container, so it must be written before the new flag is
// pushed.
void Writer::open(char c) {
  separate();
  out_ += c;
  first_.push_back(true);
}

// Must match an earlier open(), because popping an empty vector is undefined.
void Writer::close(char c) {
  out_ += c;
  first_.pop_back();
}

void Writer::key(std::string_view k) {
  separate();
  append_escaped(k);
  out_ += ':';
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  append_escaped(s);
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  separate();
  out_ += "null";
}

void Writer::unsigned_number(std::uint64_t n) {
  separate();
  // Twenty characters hold the longest value, 18446744073709551615 here and -9223372036854775808
  // in the signed version. to_chars writes no terminator, so the returned pointer marks the end.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void Writer::signed_number(std::int64_t n) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// Writes s as a quoted JSON string that is valid UTF-8 whatever bytes s holds: each byte that
// starts no valid sequence is replaced by U+FFFD, and the scan goes on with the next byte.
void Writer::append_escaped(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  for (std::size_t i = 0; i < s.size();) {
    // the run of bytes that go out as they are
    std::size_t run = i;
    // Joins plain ASCII and valid multibyte sequences into one run, so that mixed text is still
    // appended in a single copy. It stops at a byte that needs an escape or a replacement.
    while ((run = plain_run_end(s, run)) < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      std::size_t n = utf8_sequence(s, run);  // c >= 0x80
      if (n == 0) break;
      run += n;
    }
    out_.append(s.substr(i, run - i));
    i = run;
    if (i >= s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    ++i;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20) {
          out_ += "\\u00";
          out_ += hex[c >> 4];
          out_ += hex[c & 0xF];
        } else {
          out_ += "\xEF\xBF\xBD";  // a byte that does not start valid UTF-8
        }
    }
  }
  out_ += '"';
}

// ------------------------------------------------------------------ codecs
namespace detail {


std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }
std::string length_expectation(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} elements", name, fields);
}
// Sets just the text; fix_position can add the place to an error whose line is 0.
ParseError invalid_length(std::size_t len, std::string_view expected) {
  return ParseError{fmt::format("invalid length {}, expected {}", len, expected)};
}

}  // namespace detail

Status Codec<std::string>::read(TextReader& in, std::string& out) {
  return detail::scalar(in, "a string", [](unsigned char c) { return c == '"'; }, [&]() -> Status {
    in.eat();
    // Read into a local because parse_str appends as it goes: a failure halfway leaves out as it
    // was, and a success replaces its old contents.
    std::string s;
    if (auto r = in.parse_str(s); !r) return r;
    out = std::move(s);
    return {};
  });
}

std::expected<void, std::string> Codec<std::string>::read(const Value& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

std::expected<void, std::string> Codec<SecretText>::read(const Value& v, SecretText& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out.assign(v.get_ref<const std::string&>());
  return {};
}

Status Codec<bool>::read(TextReader& in, bool& out) {
  return detail::scalar(in, "a boolean", [](unsigned char c) { return c == 't' || c == 'f'; }, [&]() -> Status {
    // The first letter settles which literal must follow, so it is looked at before being eaten.
    bool value = *in.peek() == 't';
    in.eat();
    if (auto r = in.parse_ident(value ? "rue" : "alse"); !r) return r;
    out = value;
    return {};
  });
}

std::expected<void, std::string> Codec<bool>::read(const Value& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

using TextMap = std::map<std::string, std::string>;

// Reads an object whose values must all be strings. Errors inside the loop break out instead of
// returning, so that leave() still runs for the level taken by enter().
Status Codec<TextMap>::read(TextReader& in, TextMap& out) {
  auto p = in.parse_whitespace();
  if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
  Status r;
  if (*p == '{') {
    if (auto d = in.enter(); !d) return d;
    in.eat();
    TextMap m;
    Status ret;
    std::string key;
    for (bool first = true;;) {
      auto more = in.next_key(first);
      if (!more) {
        ret = std::unexpected(std::move(more.error()));
        break;
      }
      if (!*more) break;
      in.eat();
      key.clear();
      if (ret = in.parse_str(key); !ret) break;
      if (ret = in.parse_object_colon(); !ret) break;
      std::string value;
      if (ret = Codec<std::string>::read(in, value); !ret) break;
      // A repeated key keeps its last value, as in the DOM reader: {"a":"1","a":"2"} gives a = 2.
      m.insert_or_assign(key, std::move(value));
    }
    in.leave();
    // Runs even after a failed loop, but its own error counts only if the loop succeeded;
    // otherwise the earlier error is the one reported.
    Status end = in.end_map();
    r = !ret ? ret : end;
    // The map is built aside and moved in at the end, so a failed read leaves out unchanged.
    if (r) out = std::move(m);
  } else {
    r = std::unexpected(in.peek_invalid_type("a map"));
  }
  if (!r) return std::unexpected(in.fix_position(std::move(r.error())));
  return {};
}

// Stops at the first value that is not a string and, like the text version, leaves out unchanged
// then.
std::expected<void, std::string> Codec<TextMap>::read(const Value& v, TextMap& out) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  TextMap m;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string value;
    if (auto r = Codec<std::string>::read(*it, value); !r) return r;
    m.emplace(it.key(), std::move(value));
  }
  out = std::move(m);
  return {};
}

// std::map iterates in key order, so equal maps give identical text whatever order their entries
// were added in.
void Codec<TextMap>::write(Writer& w, const TextMap& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

}  // namespace pelinar::core::json
