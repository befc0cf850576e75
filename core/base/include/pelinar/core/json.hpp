// JSON reading and writing with the semantics the front end and the stored documents rely on.
//
// The DOM is nlohmann::json. The reader is our own because the rules differ from nlohmann's:
//   - a non-negative integer is unsigned, a negative one signed, "-0" and anything with a
//     fraction or an exponent is floating point ("1.0" is not an integer);
//   - errors read "<what> at line L column C" with byte columns;
//   - a key repeated in one object keeps its last value.
// Typed reading (value_as<T>) answers "invalid type: …, expected …" and
// "invalid value: …, expected …" texts.
//
// Command arguments (parse_arguments) hold a long array of whole numbers from 0 to 255 (a file's
// bytes) as one binary value of one byte per element, where an array would spend a DOM value on
// each. It stands for that array everywhere here: the typed readers read it as the sequence of
// unsigned integers it was, `unexpected` names it "sequence", and `dump` writes it as that array.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelinar/core/error.hpp"

namespace pelinar::core::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct ParseError {
  std::string what;  // "expected value", "trailing comma", …
  std::size_t line = 0;    // 0: not located (yet)
  std::size_t column = 0;
  // "{what} at line {line} column {column}", or the bare text when not located
  std::string message() const;
};

std::expected<Value, ParseError> parse(std::string_view text);
// parse with long arrays of bytes held compactly (above): for the arguments of a command.
std::expected<Value, ParseError> parse_arguments(std::string_view text);
// How long an array of bytes parse_arguments holds compactly; shorter ones stay arrays.
inline constexpr std::size_t kCompactBytesFrom = 4096;

// A sequence as the readers see it: an array, or bytes held compactly.
inline bool is_sequence(const Value& v) { return v.is_array() || v.is_binary(); }
inline std::size_t sequence_size(const Value& v) { return v.is_binary() ? v.get_binary().size() : v.size(); }
// Element `i` of a sequence; a compact byte is made an unsigned integer in `slot`.
inline const Value& sequence_element(const Value& v, std::size_t i, Value& slot) {
  if (!v.is_binary()) return v[i];
  slot = static_cast<std::uint64_t>(v.get_binary()[i]);
  return slot;
}

// Compact JSON; text that is not valid UTF-8 is written with U+FFFD in place of bad bytes.
std::string dump(const Value& v);
std::string dump(const Ordered& v);


// "JSON: {message}" as CoreError Other.
CoreError to_core_error(const ParseError& e);

// How a value is named in "invalid type: {}" texts: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string unexpected(const Value& v);
// Shortest round-trip text of a double, always with a fraction or an exponent ("1.0", "1e20").
std::string format_float(double d);

// ---------------------------------------------------------------- typed reading
template <class T>
struct Reader;  // specialise: static std::string expected(); static std::expected<T, std::string> read(const Value&);

template <class T>
std::expected<T, std::string> value_as(const Value& v) {
  return Reader<T>::read(v);
}

inline std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

template <>
struct Reader<bool> {
  static std::string expected() { return "a boolean"; }
  static std::expected<bool, std::string> read(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, expected()));
  }
};

template <>
struct Reader<std::string> {
  static std::string expected() { return "a string"; }
  static std::expected<std::string, std::string> read(const Value& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, expected()));
  }
};

template <>
struct Reader<double> {
  static std::string expected() { return "f64"; }
  static std::expected<double, std::string> read(const Value& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(invalid_type(v, expected()));
  }
};

template <>
struct Reader<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static std::expected<Value, std::string> read(const Value& v) { return v; }
};

template <class Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct Reader<Int> {
  static std::string expected() {
    if constexpr (std::is_same_v<Int, std::size_t>) return "usize";
    else return std::string(std::is_signed_v<Int> ? "i" : "u") + std::to_string(sizeof(Int) * 8);
  }
  static std::expected<Int, std::string> read(const Value& v) {
    if (v.is_number_unsigned()) {
      auto n = v.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + expected());
    }
    if (v.is_number_integer()) {
      auto n = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<Int>) {
        if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) return static_cast<Int>(n);
      } else if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<Int>::max()) {
        return static_cast<Int>(n);
      }
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + expected());
    }
    return std::unexpected(invalid_type(v, expected()));
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static std::string expected() { return "option"; }
  static std::expected<std::optional<T>, std::string> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static std::expected<std::vector<T>, std::string> read(const Value& v) {
    if (!is_sequence(v)) return std::unexpected(invalid_type(v, expected()));
    if constexpr (std::is_same_v<T, std::uint8_t>)
      if (v.is_binary()) return std::vector<T>(v.get_binary().begin(), v.get_binary().end());
    std::vector<T> out;
    const std::size_t n = sequence_size(v);
    out.reserve(n);
    Value slot;
    for (std::size_t i = 0; i < n; ++i) {
      auto r = Reader<T>::read(sequence_element(v, i, slot));
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

}  // namespace pelinar::core::json
