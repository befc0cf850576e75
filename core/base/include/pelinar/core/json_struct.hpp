// Typed reading and writing of fixed records (the settings document and everything inside it,
// synchronised account lists) in the exact JSON dialect those documents have always used.
//
// Two inputs, one description per record:
//   - JSON text (the stored row, a synchronised payload) is read with TextReader, a pull reader
//     that tracks line and column. A key repeated in one object is refused with
//     "duplicate field `x`" as soon as the second key is seen; errors end with
//     " at line L column C"; an array longer than the record fails with the reader's
//     "trailing characters" / "trailing comma".
//   - A parsed Value (a command argument) is read with the same descriptions; its objects are
//     sorted byte-wise and hold each key once, and an over-long array fails with
//     "invalid length N, expected fewer elements in array".
// Both accept an array of the values in declaration order in place of an object; a missing
// trailing value takes its default, a missing required or kOptional one fails with
// "invalid length k, expected struct X with N elements". Integers are strict: 1.0, 1e1 and -0
// are floating point and never read as integers. Null never stands for a default.
//
// Writing: Writer emits compact JSON with every key of a record in declaration order, strings
// escaped as the documents always were (\" \\ \b \f \n \r \t, other controls as \u00xx in lower
// case hex, everything else as UTF-8; bytes that are not UTF-8 become U+FFFD).
//
// A record type R is described by specialising RecordTraits<R>:
//   template <> struct json::RecordTraits<Group> {
//     static constexpr std::string_view name = "Group";
//     static constexpr std::array fields{json::field<&Group::id>("id", json::kRequired), …};
//   };
// Fields that are not required keep the value R{} gives them when their key is missing, or the
// value of `static R initial()` when the traits define one.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pelinar/core/json.hpp"
#include "pelinar/core/secret_text.hpp"

namespace pelinar::core::json {

// A number as the text reader scanned it: non-negative integers are unsigned, negative ones
// signed, anything with a fraction or an exponent (and "-0") floating point.
struct Number {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "integer `-5`", "floating point `1.5`".
std::string unexpected(const Number& n);

using Status = std::expected<void, ParseError>;

// Pull reader over JSON text. Positions are 1-based lines and 0-based byte columns of the last
// byte read. An error without a position (line 0) gets one when it leaves the value that
// raised it (fix_position), so semantic errors point just past the value they concern.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips blanks (space, tab, line feed, carriage return) and peeks at the next byte.
  std::optional<unsigned char> parse_whitespace();
  std::optional<unsigned char> peek() const {
    return pos_ < s_.size() ? std::optional<unsigned char>(static_cast<unsigned char>(s_[pos_])) : std::nullopt;
  }
  void eat() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // Error located after the bytes read so far.
  ParseError error(std::string_view what) const;
  // Error located at the byte under the cursor (counted as read).
  ParseError peek_error(std::string_view what) const;
  // Gives a position-less error the current position.
  ParseError fix_position(ParseError e) const;
  // The value under the cursor is not of the expected kind: reads a scalar to name it
  // ("invalid type: string \"x\", expected u32"), names [ and { without reading them.
  ParseError peek_invalid_type(std::string_view expected);

  // Nesting limit for arrays and objects (127 levels), "recursion limit exceeded".
  Status enter();
  void leave() { ++remaining_depth_; }

  // The rest of a literal after its first byte ("ull" of null).
  Status parse_ident(std::string_view rest);
  // A string whose opening quote has been eaten; escapes decoded, UTF-8 checked.
  Status parse_str(std::string& out);
  // A number starting at the cursor ('-' or a digit).
  std::expected<Number, ParseError> parse_number();
  // Skips one well-formed value without interpreting it (numbers are not range-checked, strings
  // not decoded); nesting depth is not limited here since no recursion is involved.
  Status ignore_value();
  // Inside an array, with the cursor before its next element (`first`: just after the opening
  // bracket; else just after an element): reads the elements that follow as long as each is a
  // whole number from 0 to 255 written plainly (digits alone, no leading zero, no fraction or
  // exponent) and appends them to `out`. It stops before the first element that is not one, or
  // at the closing bracket, with the cursor just after the last element it read, where reading
  // element by element goes on with the same results and errors. Answers how many it read.
  std::size_t read_plain_bytes(bool first, std::vector<std::uint8_t>& out);

  // Sequence and object steps. next_element/next_key answer false at the closing bracket (not
  // eaten), true when a value / a key (cursor on its quote) follows.
  std::expected<bool, ParseError> next_element(bool& first);
  std::expected<bool, ParseError> next_key(bool& first);
  Status parse_object_colon();
  Status end_seq();
  Status end_map();
  // Only blanks may follow the document.
  Status end();

 private:
  ParseError at(std::string_view what, std::size_t consumed) const;
  Status hex4(std::uint32_t& cp);
  Status ignore_str();
  Status ignore_number();

  std::string_view s_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
};

// Compact JSON emitter.
class Writer {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void unsigned_number(std::uint64_t n);
  void signed_number(std::int64_t n);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char c);
  void close(char c);
  void separate();
  void append_escaped(std::string_view s);

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// ------------------------------------------------------------------ record descriptions
template <class R>
struct RecordTraits;  // specialise per record: name, fields

template <class R>
concept Described = requires {
  { RecordTraits<R>::name } -> std::convertible_to<std::string_view>;
  RecordTraits<R>::fields;
};

template <class R>
struct FieldDesc {
  std::string_view key;
  bool required = false;
  Status (*read_text)(TextReader&, R&) = nullptr;
  std::expected<void, std::string> (*read_value)(const Value&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  // An optional value may be missing or null in an object, but an array must still hold it.
  bool needed_in_array = false;
  // Whether read_text and write are set, as plain flags: GCC with the sanitizers keeps null
  // checks of function pointers, so testing one against null is not a constant expression there.
  bool has_text_reader = false;
  bool has_writer = false;
};

inline constexpr bool kRequired = true;
// Missing or null in an object: absent; in the array form its place must be there (null allowed).
inline constexpr struct OptionalField {
} kOptional;

// The record a read starts from: the traits' initial() when there is one, else R{}.
template <class R>
R initial_record() {
  if constexpr (requires { RecordTraits<R>::initial(); }) return RecordTraits<R>::initial();
  else return R{};
}

template <class T>
struct Codec;  // read(TextReader&, T&), read(const Value&, T&), write(Writer&, const T&)

namespace detail {
template <class M>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
  using record = C;
  using type = M;
};
}  // namespace detail

// What a value's codec offers. A secret is only read from a parsed value and never written, so
// a record holding one has no text reader and no writer either.
template <class T>
concept TextReadable = requires(TextReader& in, T& out) { Codec<T>::read(in, out); };
template <class T>
concept Writable = requires(Writer& w, const T& v) { Codec<T>::write(w, v); };

template <auto Member>
constexpr FieldDesc<typename detail::member_of<decltype(Member)>::record> field(std::string_view key,
                                                                                bool required = false) {
  using R = typename detail::member_of<decltype(Member)>::record;
  using M = typename detail::member_of<decltype(Member)>::type;
  FieldDesc<R> desc{key, required};
  desc.read_value = +[](const Value& v, R& r) -> std::expected<void, std::string> { return Codec<M>::read(v, r.*Member); };
  if constexpr (TextReadable<M>) {
    desc.read_text = +[](TextReader& in, R& r) -> Status { return Codec<M>::read(in, r.*Member); };
    desc.has_text_reader = true;
  }
  if constexpr (Writable<M>) {
    desc.write = +[](Writer& w, const R& r) { Codec<M>::write(w, r.*Member); };
    desc.has_writer = true;
  }
  return desc;
}

template <auto Member>
constexpr FieldDesc<typename detail::member_of<decltype(Member)>::record> field(std::string_view key, OptionalField) {
  auto desc = field<Member>(key);
  desc.needed_in_array = true;
  return desc;
}

// Entry points.
template <class T>
Status read(TextReader& in, T& out) {
  return Codec<T>::read(in, out);
}
template <class T>
std::expected<void, std::string> read(const Value& v, T& out) {
  return Codec<T>::read(v, out);
}
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// A whole text holding one T (blanks around it allowed).
template <class T>
std::expected<T, ParseError> from_text(std::string_view text) {
  TextReader in(text);
  T out{};
  if (auto r = Codec<T>::read(in, out); !r) return std::unexpected(std::move(r.error()));
  if (auto r = in.end(); !r) return std::unexpected(std::move(r.error()));
  return out;
}
template <class T>
std::expected<T, std::string> from_value(const Value& v) {
  T out{};
  if (auto r = Codec<T>::read(v, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}
template <class T>
std::string to_text(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  return w.take();
}

// ------------------------------------------------------------------ codecs of plain values
namespace detail {
// Reads a scalar with `visit` when the byte under the cursor can start it, mirroring the shape of
// every typed read: blanks, EOF check, the value or a type error, then the position fix.
template <class F>
Status scalar(TextReader& in, std::string_view expected, bool (*starts)(unsigned char), F&& visit) {
  auto p = in.parse_whitespace();
  if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
  Status r = starts(*p) ? visit() : Status(std::unexpected(in.peek_invalid_type(expected)));
  if (!r) return std::unexpected(in.fix_position(std::move(r.error())));
  return {};
}

template <class Int>
std::expected<Int, std::string> visit_integer(const Number& n) {
  const std::string expected = Reader<Int>::expected();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n.u);
      return std::unexpected("invalid value: " + unexpected(n) + ", expected " + expected);
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<Int>) {
        if (n.i >= std::numeric_limits<Int>::min() && n.i <= std::numeric_limits<Int>::max()) return static_cast<Int>(n.i);
      }
      return std::unexpected("invalid value: " + unexpected(n) + ", expected " + expected);
    case Number::Kind::Float: break;
  }
  return std::unexpected("invalid type: " + unexpected(n) + ", expected " + expected);
}

std::string struct_expectation(std::string_view name);
std::string length_expectation(std::string_view name, std::size_t fields);
ParseError invalid_length(std::size_t len, std::string_view expected);
}  // namespace detail

template <>
struct Codec<std::string> {
  static Status read(TextReader& in, std::string& out);
  static std::expected<void, std::string> read(const Value& v, std::string& out);
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// A secret goes from the parsed value's text straight into SecretText and is never written.
template <>
struct Codec<SecretText> {
  static std::expected<void, std::string> read(const Value& v, SecretText& out);
};

template <>
struct Codec<bool> {
  static Status read(TextReader& in, bool& out);
  static std::expected<void, std::string> read(const Value& v, bool& out);
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class Int>
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
struct Codec<Int> {
  static Status read(TextReader& in, Int& out) {
    return detail::scalar(
        in, Reader<Int>::expected(), [](unsigned char c) { return c == '-' || (c >= '0' && c <= '9'); },
        [&]() -> Status {
          auto n = in.parse_number();
          if (!n) return std::unexpected(std::move(n.error()));
          auto v = detail::visit_integer<Int>(*n);
          if (!v) return std::unexpected(ParseError{std::move(v.error())});
          out = *v;
          return {};
        });
  }
  static std::expected<void, std::string> read(const Value& v, Int& out) {
    auto r = value_as<Int>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
    return {};
  }
  static void write(Writer& w, Int n) {
    if constexpr (std::is_signed_v<Int>) w.signed_number(n);
    else w.unsigned_number(n);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(TextReader& in, std::vector<T>& out) {
    auto p = in.parse_whitespace();
    if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
    Status r;
    if (*p == '[') {
      if (auto d = in.enter(); !d) return d;
      in.eat();
      std::vector<T> items;
      Status ret;
      for (bool first = true;;) {
        auto more = in.next_element(first);
        if (!more) {
          ret = std::unexpected(std::move(more.error()));
          break;
        }
        if (!*more) break;
        T item{};
        if (ret = Codec<T>::read(in, item); !ret) break;
        items.push_back(std::move(item));
      }
      in.leave();
      Status end = in.end_seq();
      r = !ret ? ret : end;
      if (r) out = std::move(items);
    } else {
      r = std::unexpected(in.peek_invalid_type("a sequence"));
    }
    if (!r) return std::unexpected(in.fix_position(std::move(r.error())));
    return {};
  }
  static std::expected<void, std::string> read(const Value& v, std::vector<T>& out) {
    if (!is_sequence(v)) return std::unexpected(invalid_type(v, "a sequence"));
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (v.is_binary()) {
        out.assign(v.get_binary().begin(), v.get_binary().end());
        return {};
      }
    }
    std::vector<T> items;
    const std::size_t n = sequence_size(v);
    items.reserve(n);
    Value slot;
    for (std::size_t i = 0; i < n; ++i) {
      T item{};
      if (auto r = Codec<T>::read(sequence_element(v, i, slot), item); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) Codec<T>::write(w, item);
    w.end_array();
  }
};

// An optional value: null reads as absent and absent is written as null; anything else is read
// as the value itself, with its own errors.
template <class T>
struct Codec<std::optional<T>> {
  static Status read(TextReader& in, std::optional<T>& out) {
    auto p = in.parse_whitespace();
    if (p && *p == 'n') {
      in.eat();
      if (auto r = in.parse_ident("ull"); !r) return std::unexpected(in.fix_position(std::move(r.error())));
      out.reset();
      return {};
    }
    T value{};
    if (auto r = Codec<T>::read(in, value); !r) return r;
    out = std::move(value);
    return {};
  }
  static std::expected<void, std::string> read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto r = Codec<T>::read(v, value); !r) return r;
    out = std::move(value);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (!v) w.null();
    else Codec<T>::write(w, *v);
  }
};

// A map of texts: any keys, string values, a repeated key keeps its last value. Written in
// byte-wise key order.
template <>
struct Codec<std::map<std::string, std::string>> {
  using Map = std::map<std::string, std::string>;
  static Status read(TextReader& in, Map& out);
  static std::expected<void, std::string> read(const Value& v, Map& out);
  static void write(Writer& w, const Map& m);
};

// ------------------------------------------------------------------ codec of described records
template <Described R>
struct Codec<R> {
  static constexpr auto& fields = RecordTraits<R>::fields;
  static constexpr std::size_t N = std::size(RecordTraits<R>::fields);
  static constexpr bool text_readable = [] {
    for (const auto& f : fields)
      if (!f.has_text_reader) return false;
    return true;
  }();
  static constexpr bool writable = [] {
    for (const auto& f : fields)
      if (!f.has_writer) return false;
    return true;
  }();

  static int find(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].key == key) return static_cast<int>(i);
    return -1;
  }

  static Status visit_seq(TextReader& in, R& out)
    requires text_readable
  {
    bool first = true, ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended) {
        auto more = in.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        ended = !*more;
      }
      if (!ended) {
        if (auto r = fields[i].read_text(in, out); !r) return r;
      } else if (fields[i].required || fields[i].needed_in_array) {
        return std::unexpected(
            detail::invalid_length(i, detail::length_expectation(RecordTraits<R>::name, N)));
      }
    }
    return {};
  }

  static Status visit_map(TextReader& in, R& out)
    requires text_readable
  {
    std::array<bool, N> seen{};
    std::string key;
    for (bool first = true;;) {
      auto more = in.next_key(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      in.eat();
      key.clear();
      if (auto s = in.parse_str(key); !s) return s;
      int idx = find(key);
      if (idx >= 0 && seen[idx]) return std::unexpected(ParseError{"duplicate field `" + key + "`"});
      if (auto c = in.parse_object_colon(); !c) return c;
      if (idx < 0) {
        if (auto s = in.ignore_value(); !s) return s;
        continue;
      }
      if (auto r = fields[idx].read_text(in, out); !r) return r;
      seen[idx] = true;
    }
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required && !seen[i]) return std::unexpected(ParseError{"missing field `" + std::string(fields[i].key) + "`"});
    return {};
  }

  static Status read(TextReader& in, R& out)
    requires text_readable
  {
    auto p = in.parse_whitespace();
    if (!p) return std::unexpected(in.peek_error("EOF while parsing a value"));
    Status r;
    if (*p == '[' || *p == '{') {
      if (auto d = in.enter(); !d) return d;
      in.eat();
      R tmp = initial_record<R>();
      Status ret = *p == '[' ? visit_seq(in, tmp) : visit_map(in, tmp);
      in.leave();
      Status end = *p == '[' ? in.end_seq() : in.end_map();
      r = !ret ? ret : end;
      if (r) out = std::move(tmp);
    } else {
      r = std::unexpected(in.peek_invalid_type(detail::struct_expectation(RecordTraits<R>::name)));
    }
    if (!r) return std::unexpected(in.fix_position(std::move(r.error())));
    return {};
  }

  static std::expected<void, std::string> read(const Value& v, R& out) {
    R tmp = initial_record<R>();
    if (is_sequence(v)) {
      const std::size_t size = sequence_size(v);
      Value slot;
      for (std::size_t i = 0; i < N; ++i) {
        if (i < size) {
          if (auto r = fields[i].read_value(sequence_element(v, i, slot), tmp); !r) return r;
        } else if (fields[i].required || fields[i].needed_in_array) {
          return std::unexpected(
              detail::invalid_length(i, detail::length_expectation(RecordTraits<R>::name, N)).what);
        }
      }
      if (size > N) return std::unexpected(detail::invalid_length(size, "fewer elements in array").what);
    } else if (v.is_object()) {
      std::array<bool, N> seen{};
      for (auto it = v.begin(); it != v.end(); ++it) {  // keys in byte-wise order
        int idx = find(it.key());
        if (idx < 0) continue;
        if (auto r = fields[idx].read_value(*it, tmp); !r) return r;
        seen[idx] = true;
      }
      for (std::size_t i = 0; i < N; ++i)
        if (fields[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    } else {
      return std::unexpected(invalid_type(v, detail::struct_expectation(RecordTraits<R>::name)));
    }
    out = std::move(tmp);
    return {};
  }

  static void write(Writer& w, const R& r)
    requires writable
  {
    w.begin_object();
    for (const auto& f : fields) {
      w.key(f.key);
      f.write(w, r);
    }
    w.end_object();
  }
};

// Command arguments of a described type are read with the record rules (Args::required<R>).
template <Described R>
struct Reader<R> {
  static std::string expected() { return detail::struct_expectation(RecordTraits<R>::name); }
  static std::expected<R, std::string> read(const Value& v) { return from_value<R>(v); }
};

}  // namespace pelinar::core::json
