// Small Unicode helpers over UTF-8 text: walking characters, the Unicode properties the mail
// checks rely on (white space, alphabetic, letter-or-number, upper case) and the full lower-case
// mapping of a string. The property tables are ICU's (the platform's current Unicode data).
//
// Every function accepts any bytes: a byte that does not start a valid UTF-8 sequence counts as
// one character U+FFFD, so no cut ever splits a valid character and nothing reads past the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelinar::core::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The character starting at byte `pos` (which must be < text.size()) and its length in bytes.
struct Decoded {
  char32_t cp;
  std::size_t len;
};
Decoded decode(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `cp` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD (the text itself when valid).
std::string to_valid_utf8(std::string_view text);
// The same without a copy when the text is valid: a view of `text`, or of `storage` filled with
// the repaired text.
std::string_view valid_utf8_view(std::string_view text, std::string& storage);

// Unicode properties (ICU): White_Space, Alphabetic, Alphabetic or a number (Nd, Nl, No),
// Uppercase.
bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);

// Full Unicode lower-case mapping of the whole string (root locale; final sigma in context).
std::string to_lower(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
// Runs of Unicode white space collapsed to single blanks, none at either end (bytes that are
// not UTF-8 are kept as they are).
std::string collapse_white_space(std::string_view text);

// Number of characters (scalar values).
std::size_t char_count(std::string_view text);
// Byte offset just after the first `n` characters (text.size() when it has fewer).
std::size_t advance_chars(std::string_view text, std::size_t pos, std::size_t n);
// Byte offset of the n-th character before `pos` (0 when fewer than n precede it).
std::size_t retreat_chars(std::string_view text, std::size_t pos, std::size_t n);
// The first `n` characters.
inline std::string_view take_chars(std::string_view text, std::size_t n) {
  return text.substr(0, advance_chars(text, 0, n));
}

// The text as it is quoted in error messages: \0 \t \r \n, a backslash before \ " and ', and
// \u{hex} for every other character that does not print (controls, format characters,
// separators other than the space, unassigned and private-use code points) and every combining
// mark; all other characters as they are.
std::string escape_for_message(std::string_view text);

// True when the text holds a character with the property.
bool has_alphabetic(std::string_view text);
bool has_alphanumeric(std::string_view text);

}  // namespace pelinar::core::unicode
