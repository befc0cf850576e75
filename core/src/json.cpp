/*
 * Parses strict JSON text into Value with line and column in its errors, and writes values back as
 * text. Parser is a recursive descent over one string_view: value looks at the next byte and hands
 * over to the method for that kind, which moves the shared cursor pos_ past what it read. A method
 * that fails records the error in err_ and returns false, and its callers pass that false up
 * without touching err_, so the innermost error is the one reported. The remaining functions
 * repair UTF-8, dump values and word them for error messages.
 */
#include "pelinar/core/json.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace pelinar::core::json {

std::string ParseError::message() const { return fmt::format("{} at line {} column {}", what, line, column); }

CoreError to_core_error(const ParseError& e) { return CoreError::other("JSON: " + e.message()); }

namespace {

// Arrays and objects recurse, so the limit bounds the stack. The outermost container has depth 1:
// 128 nested brackets pass and the 129th is refused.
constexpr int kMaxDepth = 128;

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well formed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  // Tested before the loop below reads the continuation bytes, so a sequence cut off by the end of
  // the text is not read past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 80 decode to 0,
  // below the minimum 0x80 for two bytes, so they are not well formed; E2 82 AC decode to 0x20AC,
  // above the minimum 0x800 for three.
  if (cp < min_for_len[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Does not check cp itself; the string parser passes no surrogates. For 0x20AC the three-byte
// branch writes E2, 82 and AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Good for one document: the cursor starts at 0 and is not reset. It keeps a view, so the text
// must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, ParseError> document() {
    Value v;
    if (!value(v, 0)) return std::unexpected(err_);
    skip_ws();
    // Just blanks may follow the value, so "1 2" fails at the 2.
    if (pos_ < s_.size()) return fail_here("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  ParseError err_;

  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
  }

  // Position of byte index `end` (exclusive): line of the last consumed byte, column = bytes on it.
  ParseError at(std::string_view what, std::size_t consumed) const {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < consumed && i < s_.size(); ++i) {
      if (s_[i] == '\n') ++line, col = 0;
      else ++col;
    }
    return {std::string(what), line, col};
  }
  // Error at the byte under the cursor (it counts as read), or at the end of input.
  std::unexpected<ParseError> fail_here(std::string_view what) {
    err_ = at(what, eof() ? pos_ : pos_ + 1);
    return std::unexpected(err_);
  }
  bool fail(std::string_view what) {
    fail_here(what);
    return false;
  }

  // The argument depth counts the containers around this value. On success the cursor stands just
  // behind the value, and blanks after it are left to the caller.
  bool value(Value& out, int depth) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n': return literal("null", out, nullptr);
      case 't': return literal("true", out, true);
      case 'f': return literal("false", out, false);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail("expected value");
    }
  }

  bool literal(std::string_view word, Value& out, Value v) {
    // The switch in value has already matched the first letter. The word's end is not checked
    // here: in "nullx" the x is left for the caller, which reports it.
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != word[i]) return fail("expected ident");
    }
    out = std::move(v);
    return true;
  }

  bool number(Value& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
      if (eof()) return fail("EOF while parsing a value");
    }
    if (peek() == '0') {
      ++pos_;
      // A leading zero must stand alone: 0 and 0.5 are numbers, 01 is not.
      if (!eof() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (eof()) return fail("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof()) return fail("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    std::string_view tok = s_.substr(start, pos_ - start);
    if (!is_float) {
      std::string_view digits = negative ? tok.substr(1) : tok;
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      // Integers that fit stay exact: without a minus sign up to 18446744073709551615 as unsigned.
      // Larger ones fall through and become a double.
      if (ec == std::errc()) {
        if (!negative) {
          out = mag;
          return true;
        }
        // "-0" and magnitudes below INT64_MIN are floating point
        if (mag != 0 && mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          // The subtraction is done unsigned, where wrapping is defined. For a magnitude of
          // 9223372036854775808 it gives the bit pattern of INT64_MIN, which negating a signed
          // value could not reach without overflow.
          out = static_cast<std::int64_t>(0 - mag);
          return true;
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    // The sign of the exponent tells the two cases apart: 1e400 is an error, while 1e-400 becomes
    // 0.0 and -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      // underflow rounds to zero; overflow is an error
      if (std::abs(d) > 1.0 || tok.find_first_of("eE") == std::string_view::npos ||
          tok[tok.find_first_of("eE") + 1] != '-') {
        // The cursor already stands behind the number, so the error is placed on its first byte
        // instead.
        pos_ = start;
        err_ = at("number out of range", pos_ + 1);
        return false;
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || std::isinf(d)) {
      err_ = at("number out of range", start + 1);
      return false;
    }
    out = d;
    return true;
  }

  // Reads exactly four digits, most significant first, and leaves the cursor behind them. On a bad
  // digit the cursor stays on it, so the error points there.
  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("invalid escape");
      cp = cp * 16 + d;
      ++pos_;
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. Text is appended
  // to out, so the caller passes an empty string.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and be taken
      // for control characters below.
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (eof()) return fail("EOF while parsing a string");
        char e = peek();
        ++pos_;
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
            if (!hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              // One step back onto the last hex digit, since fail_here counts the byte under the
              // cursor as read.
              --pos_;
              return fail("lone leading surrogate in hex escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                if (eof()) return fail("EOF while parsing a string");
                return fail("unexpected end of hex escape");
              }
              pos_ += 2;
              std::uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) {
                --pos_;
                return fail("lone leading surrogate in hex escape");
              }
              // Each half carries 10 bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 =
              // 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            // The cursor has moved past the escape letter already; this puts the error back on it.
            --pos_;
            return fail("invalid escape");
        }
        continue;
      }
      // Bytes outside escapes are checked as whole sequences and copied unchanged, so a string
      // that parses holds well-formed UTF-8.
      std::size_t n = utf8_sequence(s_, pos_);
      if (n == 0) return fail("invalid unicode code point");
      out.append(s_.substr(pos_, n));
      pos_ += n;
    }
  }

  bool array(Value& out, int depth) {
    // The depth passed in already counts this array, and items get the same number, since value
    // adds one for each container it opens.
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    out = Value::array();
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      Value item;
      if (!value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++pos_;
      skip_ws();
      // A comma promises another item, so "[1," is reported as a missing value and "[1,]" as a
      // trailing comma, placed on the bracket.
      if (eof()) return fail("EOF while parsing a value");
      if (peek() == ']') return fail("trailing comma");
    }
  }

  bool object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    out = Value::object();
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      std::string key;
      // Keys go through the same string reader as values, so escapes in them are decoded before
      // keys are compared.
      if (!string(key)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      Value item;
      if (!value(item, depth)) return false;
      out[key] = std::move(item);  // a repeated key keeps its last value
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (eof()) return fail("EOF while parsing a value");
      if (peek() == '}') return fail("trailing comma");
    }
  }
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).document(); }

// Replaces each byte that starts no well-formed sequence with U+FFFD and goes on at the next byte.
// A three-byte character cut to E2 82 therefore gives two replacements. The output can outgrow the
// reserved size, as one bad byte becomes three.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Compact form, with non-ASCII text kept as UTF-8. The replace handler matters: with the strict
// default, nlohmann throws on a string that is not valid UTF-8.
std::string dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const Ordered& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // -0.0 compares equal to 0, so signbit is needed to keep its sign.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out as a decimal when the exponent is moderate.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.2345e+20"
  bool neg = sci[0] == '-';
  // Skips the minus sign and stops before the e; for "-1.2345e+20" the mantissa is "1.2345" and
  // exp10 is 20.
  std::string mant = sci.substr(neg, sci.find('e') - neg);
  int exp10 = std::stoi(sci.substr(sci.find('e') + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int len = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the digits
  std::string out = neg ? "-" : "";
  // 1.5 has the digits 15 and kk = 1, which gives "1.5". 1e15 has kk = 16 and is padded to 16
  // digits plus ".0", so it still reads as a float; 1e16 has kk = 17 and becomes "1e16".
  if (kk > 0 && kk <= 16) {
    if (len <= kk) out += digits + std::string(kk - len, '0') + ".0";
    else out += digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk <= 0 && kk > -5) {
    // 0.00012 has the digits 12, exp10 = -4 and kk = -3, so three zeros follow the point. The last
    // exponent laid out this way is -5; 0.000001 becomes "1e-6".
    out += "0." + std::string(-kk, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (len > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp10);
  }
  return out;
}

// Words the found value for an error message: scalars with their content, containers by kind
// alone, so a large one does not flood the message.
std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Two integer cases, because the parser stores numbers without a minus sign as unsigned, and
    // the upper half of that range does not fit a signed 64-bit integer.
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unit value";
  }
}

}  // namespace pelinar::core::json
