/*
 * Works on UTF-8 text by code point, taking character properties and non-ASCII lower-casing from
 * ICU. Nearly everything walks through decode, which reports an invalid byte as a replacement
 * character of length 1, so loops advance on any input and need no prior validation. retreat_chars
 * walks backwards over the same boundaries, which lets trim work from both ends.
 */
#include "pelinar/core/unicode_text.hpp"

#include "pelinar/core/text.hpp"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pelinar::core::unicode {

// pos must be inside s. A failed sequence consumes just its first byte, and decoding resumes at
// the next one.
Decoded decode(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  char32_t min;
  // Leads C0 and C1 could only start overlong forms, and those from F5 up would exceed U+10FFFF,
  // so they fall through to the replacement.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (pos + need >= s.size()) return {kReplacement, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, need + 1};
}

void append_utf8(std::string& out, char32_t cp) { text::append_utf8(out, cp); }

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = text::ascii_run_end(s, 0); i < s.size(); i = text::ascii_run_end(s, i)) {
    auto d = decode(s, i);
    // The length matters: a real U+FFFD in the text is valid and decodes with length 3.
    if (d.cp == kReplacement && d.len == 1) return false;
    i += d.len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return text::lossy_utf8(s);
}

// The result points into text or into storage, so both must outlive it. storage is written only
// when text is invalid.
std::string_view valid_utf8_view(std::string_view text, std::string& storage) {
  if (is_valid_utf8(text)) return text;
  storage = text::lossy_utf8(text);
  return storage;
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
// Adds the number categories to the alphabetic property, so '½' counts as well as '7'.
bool is_alphanumeric(char32_t cp) {
  if (u_isUAlphabetic(static_cast<UChar32>(cp))) return true;
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_uppercase(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)); }

std::string escape_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text, i);
    i += d.len;
    switch (d.cp) {
      // continue leaves the switch and goes on with the next character, skipping the category test
      // below.
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\'': out += "\\'"; continue;
      default: break;
    }
    const auto type = u_charType(static_cast<UChar32>(d.cp));
    bool hidden = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
                  type == U_PARAGRAPH_SEPARATOR || type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR ||
                  type == U_SURROGATE || (type == U_SPACE_SEPARATOR && d.cp != U' ') ||
                  type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
    if (hidden) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d.cp));
      out += buf;
    } else {
      append_utf8(out, d.cp);
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = to_valid_utf8(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale keeps the result independent of the system language; Turkish rules, for
  // example, would lower 'I' to a dotless i.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

// Returns a view into s, empty when there is only white space. Invalid bytes decode to U+FFFD,
// which is not white space, so they end the trimming.
std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto d = decode(s, b);
    if (!is_white_space(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t p = retreat_chars(s, e, 1);
    if (!is_white_space(decode(s, p).cp)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      auto d = decode(s, i);
      if (!is_white_space(d.cp)) break;
      i += d.len;
    }
    const std::size_t start = i;
    while (i < s.size()) {
      auto d = decode(s, i);
      if (is_white_space(d.cp)) break;
      i += d.len;
    }
    if (i > start) {
      // The blank is written before a word and not after it, so none is left at either end: "  a
      // \t b " becomes "a b".
      if (!out.empty()) out += ' ';
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i).len) ++n;
  return n;
}

// Stops at the end of the text when fewer than n characters remain.
std::size_t advance_chars(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos < s.size()) {
    pos += decode(s, pos).len;
    --n;
  }
  return pos;
}

// Steps back over one character ending at `pos`: the start of a valid sequence that ends
// exactly at `pos`, or a single byte otherwise (matching how decode() walks forward).
static std::size_t back_one(std::string_view s, std::size_t pos) {
  for (std::size_t len = 2; len <= 4 && len <= pos; ++len) {
    const std::size_t start = pos - len;
    const auto b = static_cast<unsigned char>(s[start]);
    // Looks for the nearest byte that is not a continuation. Its sequence must reach exactly to
    // pos: in C3 A9 A9 the lead at 0 covers two bytes, not three, so the last A9 is stepped over
    // alone.
    if ((b & 0xC0) == 0x80) continue;
    auto d = decode(s, start);
    if (d.len == len) return start;
    break;
  }
  return pos - 1;
}

std::size_t retreat_chars(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos > 0) {
    pos = back_one(s, pos);
    --n;
  }
  return pos;
}

// False for empty text. Invalid bytes count as U+FFFD, which is not alphabetic.
bool has_alphabetic(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode(s, i);
    if (is_alphabetic(d.cp)) return true;
    i += d.len;
  }
  return false;
}

bool has_alphanumeric(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = decode(s, i);
    if (is_alphanumeric(d.cp)) return true;
    i += d.len;
  }
  return false;
}

}  // namespace pelinar::core::unicode
