// Byte-level text helpers every layer shares: UTF-8 sequences, lossy repair of bytes that are
// not UTF-8, ASCII case folding. Unicode properties and case mapping live in core/unicode_text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelinar::core::text {

// Length of the valid UTF-8 sequence starting at byte `i` (i < s.size()), 0 when the bytes
// there are not one (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The position of the first byte at or after `i` that is not ASCII (s.size() when there is none).
std::size_t ascii_run_end(std::string_view s, std::size_t i);

// Writes the UTF-8 form of `cp` (a Unicode scalar value) at `w`, which has room for four bytes,
// and answers the position after it.
inline char* encode_utf8(char* w, char32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Appends the UTF-8 form of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

// ASCII case folding for protocol words, header names, tags and host names: only A-Z change,
// every other byte (UTF-8 included) stays as it is, whatever the process's locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The bytes with every byte that does not start a valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Outside text (a host name, a server's answer, a link) made safe for one line of our own log:
// control characters (C0, DEL, C1) are written as escapes (\r \n \t, else \xNN or \u{NN}),
// a backslash as \\, and bytes that are not UTF-8 as \xNN, so no such text can end a line
// early, forge another line or drive a terminal.
std::string escape_for_log(std::string_view text);

}  // namespace pelinar::core::text
