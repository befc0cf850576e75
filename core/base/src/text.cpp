/*
 * Handles UTF-8 at byte level without needing valid input. utf8_sequence_length is the validity
 * test that lossy_utf8 and escape_for_log rely on: the first replaces bad bytes, the second writes
 * them as hex. ascii_run_end lets callers skip plain ASCII quickly.
 */
#include "pelinar/core/text.hpp"

#include <cstdint>
#include <cstring>

namespace pelinar::core::text {

// Returns 0 for anything that is not a complete, valid sequence at i; i must lie inside s.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF, for instance,
  // decode to 0x2F, below the 0x80 a two-byte form needs.
  if (cp < min_for_len[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  // Eight bytes at a time while none has its high bit set.
  for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
    // memcpy permits a load from any alignment, and byte order does not matter because only the
    // high bits are tested.
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, encode_utf8(buf, cp));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}


std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid bytes are copied a run at a time; a large text that is already UTF-8 in one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    i = ascii_run_end(bytes, i);
    if (i == bytes.size()) break;
    if (std::size_t n = utf8_sequence_length(bytes, i)) {
      i += n;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out += "\xEF\xBF\xBD";
    // Only one byte is skipped, so a cut-off sequence such as E2 82 yields two replacement
    // characters.
    run = ++i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string escape_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n = utf8_sequence_length(text, i);
    if (n == 0) {  // not UTF-8
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {  // C1: U+0080-U+009F
      unsigned char cp = static_cast<unsigned char>(text[i + 1]);
      out += "\\u{";
      out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
      out += '}';
      i += 2;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      // Doubled so that a backslash in the text cannot be mistaken for an escape written here.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

}  // namespace pelinar::core::text
