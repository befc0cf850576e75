#include "pelinar/core/json.hpp"
#include "pelinar/core/json_struct.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace pelinar::core::json {

std::string ParseError::message() const {
  if (line == 0) return what;
  return fmt::format("{} at line {} column {}", what, line, column);
}

CoreError to_core_error(const ParseError& e) { return CoreError::other("JSON: " + e.message()); }

namespace {

// How many more elements the array at the reader's position holds (the reader stands just
// after an element), found by skipping them on a copy of the reader; 0 when the rest does not
// read (the real pass then reports the error where it is).
std::size_t count_remaining_elements(TextReader in) {
  std::size_t n = 0;
  for (bool first = false;;) {
    auto more = in.next_element(first);
    if (!more || !*more) return more ? n : 0;
    if (!in.ignore_value()) return 0;
    ++n;
  }
}

// A large array is counted once it passes this many elements and then reserved whole: growing
// it step by step moves every element again at each step, which dominated reading large
// arrays (an attachment's bytes as numbers).
constexpr std::size_t kCountArraysFrom = 4096;

// Reads the elements of an array whose opening bracket has been eaten, up to its closing one.
// A leading run of plain bytes (an attachment's bytes as numbers) is read in one go; when it is
// the whole array and `compact` holds for its length, the array is kept as those bytes.
Status parse_elements(TextReader& in, Value& out, bool compact);

// Reads any value the way the typed readers see it, into the DOM.
Status parse_any(TextReader& in, Value& out, bool compact) {
  auto p = in.parse_whitespace();
  if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
  Status r;
  switch (*p) {
    case 'n': in.eat(); r = in.parse_ident("ull"); out = nullptr; break;
    case 't': in.eat(); r = in.parse_ident("rue"); out = true; break;
    case 'f': in.eat(); r = in.parse_ident("alse"); out = false; break;
    case '"': {
      in.eat();
      std::string s;
      r = in.parse_str(s);
      out = std::move(s);
      break;
    }
    case '[': {
      if (auto d = in.enter(); !d) return d;
      in.eat();
      r = parse_elements(in, out, compact);
      in.leave();
      Status end = in.end_seq();
      if (r) r = end;
      break;
    }
    case '{': {
      if (auto d = in.enter(); !d) return d;
      in.eat();
      out = Value::object();
      std::string key;
      for (bool first = true;;) {
        auto more = in.next_key(first);
        if (!more) {
          r = std::unexpected(std::move(more.error()));
          break;
        }
        if (!*more) break;
        in.eat();
        key.clear();
        if (r = in.parse_str(key); !r) break;
        if (r = in.parse_object_colon(); !r) break;
        Value item;
        if (r = parse_any(in, item, compact); !r) break;
        out[key] = std::move(item);  // a repeated key keeps its last value
      }
      in.leave();
      Status end = in.end_map();
      if (r) r = end;
      break;
    }
    default:
      if (*p == '-' || (*p >= '0' && *p <= '9')) {
        auto n = in.parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        switch (n->kind) {
          case Number::Kind::Unsigned: out = n->u; break;
          case Number::Kind::Signed: out = n->i; break;
          case Number::Kind::Float: out = n->f; break;
        }
        break;
      }
      return std::unexpected(in.peek_error("expected value"));
  }
  if (!r) return std::unexpected(in.fix_position(std::move(r.error())));
  return {};
}

Status parse_elements(TextReader& in, Value& out, bool compact) {
  std::vector<std::uint8_t> bytes;
  const std::size_t plain = in.read_plain_bytes(true, bytes);
  // Counted while the reader stands just after an element, as the counting needs.
  const std::size_t after_run = plain >= kCountArraysFrom ? count_remaining_elements(in) : 0;
  bool first = plain == 0;
  auto more = in.next_element(first);
  if (more && !*more && compact && plain >= kCompactBytesFrom) {
    out = Value::binary(std::move(bytes));
    return {};
  }
  out = Value::array();
  auto& items = out.get_ref<Value::array_t&>();
  // The run was only the beginning: its elements become values, and the rest are read one by one.
  const std::size_t room = plain + after_run;
  items.reserve(room);
  for (std::uint8_t b : bytes) items.emplace_back(static_cast<std::uint64_t>(b));
  bytes = {};
  for (;;) {
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    Value item;
    if (auto r = parse_any(in, item, compact); !r) return r;
    items.push_back(std::move(item));
    if (items.size() == kCountArraysFrom && room < kCountArraysFrom)
      items.reserve(items.size() + count_remaining_elements(in));
    more = in.next_element(first);
  }
}

std::expected<Value, ParseError> parse_with(std::string_view text, bool compact) {
  TextReader in(text);
  Value v;
  if (auto r = parse_any(in, v, compact); !r) return std::unexpected(std::move(r.error()));
  if (auto r = in.end(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

// Whether a document holds bytes kept compactly anywhere (walked without recursion).
bool holds_compact_bytes(const Value& v) {
  std::vector<const Value*> open{&v};
  while (!open.empty()) {
    const Value* at = open.back();
    open.pop_back();
    if (at->is_binary()) return true;
    if (at->is_array() || at->is_object())
      for (const auto& e : *at) open.push_back(&e);
  }
  return false;
}

// The document with its compact bytes written out as the arrays they stand for.
Value with_bytes_as_arrays(const Value& v) {
  if (v.is_binary()) {
    Value a = Value::array();
    a.get_ref<Value::array_t&>().reserve(v.get_binary().size());
    for (std::uint8_t b : v.get_binary()) a.push_back(static_cast<std::uint64_t>(b));
    return a;
  }
  if (v.is_array()) {
    Value a = Value::array();
    for (const auto& e : v) a.push_back(with_bytes_as_arrays(e));
    return a;
  }
  if (v.is_object()) {
    Value o = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = with_bytes_as_arrays(*it);
    return o;
  }
  return v;
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return parse_with(text, false); }
std::expected<Value, ParseError> parse_arguments(std::string_view text) { return parse_with(text, true); }

std::string dump(const Value& v) {
  // nlohmann writes a binary value as an object of its own; ours stands for an array.
  if (holds_compact_bytes(v)) return dump(with_bytes_as_arrays(v));
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump(const Ordered& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out as a decimal when the exponent is moderate.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.2345e+20"
  bool neg = sci[0] == '-';
  std::string mant = sci.substr(neg, sci.find('e') - neg);
  int exp10 = std::stoi(sci.substr(sci.find('e') + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  int len = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // position of the decimal point relative to the digits
  std::string out = neg ? "-" : "";
  if (kk > 0 && kk <= 16) {
    if (len <= kk) out += digits + std::string(kk - len, '0') + ".0";
    else out += digits.substr(0, kk) + "." + digits.substr(kk);
  } else if (kk <= 0 && kk > -5) {
    out += "0." + std::string(-kk, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (len > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exp10);
  }
  return out;
}

std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Value::value_t::array:
    case Value::value_t::binary: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unit value";
  }
}

}  // namespace pelinar::core::json
