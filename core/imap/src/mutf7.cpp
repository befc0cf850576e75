/*
 * Converts mailbox names between UTF-8 and IMAP's modified UTF-7, in which printable ASCII stands
 * for itself and everything else travels as UTF-16BE in a base64 run between "&" and "-". Encoding
 * reads code points, turns them into 16-bit units and regroups the bytes into sextets; decoding
 * walks the same steps backwards. Neither direction reports errors: malformed input yields U+FFFD,
 * is skipped or is kept as it came.
 */
#include "pelinar/imap/mutf7.hpp"

#include <cstdint>
#include <vector>

#include "pelinar/core/text.hpp"

namespace pelinar::imap {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Inverse of kAlphabet; -1 marks a character outside it.
int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Next code point of UTF-8 text; invalid sequences give U+FFFD and advance one byte.
char32_t next_utf8(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text gives one U+FFFD per remaining byte, and the check
  // keeps the reads below within bounds.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      // Stepping over the lead byte alone keeps the byte that broke the sequence: C3 41 gives
      // U+FFFD and then "A".
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Two-byte overlongs are already excluded by the C2 lower limit. Longer ones show in the value:
  // E0 80 AF decodes to 0x2F, below 0x800. Surrogate values are refused too, as they would become
  // unpaired halves in UTF-16.
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

std::string encode_mailbox_name(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c <= 0x7E) {
      out += c == '&' ? std::string_view("&-") : std::string_view(reinterpret_cast<const char*>(&utf8[i]), 1);
      ++i;
      continue;
    }
    // A run of characters outside printable ASCII, as UTF-16BE in modified base64.
    std::vector<std::uint8_t> bytes;
    while (i < utf8.size()) {
      unsigned char d = static_cast<unsigned char>(utf8[i]);
      // The byte that opened the run is not printable, so at least one character is consumed and
      // the run is never empty; an empty one would read as "&-", a literal ampersand.
      if (d >= 0x20 && d <= 0x7E) break;
      char32_t cp = next_utf8(utf8, i);
      auto unit = [&](std::uint16_t u) {
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      };
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten bits DE00.
        cp -= 0x10000;
        unit(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
        unit(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
      } else {
        unit(static_cast<std::uint16_t>(cp));
      }
    }
    out += '&';
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
      acc = (acc << 8) | byte;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[(acc >> bits) & 0x3F];
      }
    }
    // Leftover bits are padded with zeros on the right. For U+00E9 the bytes 00 E9 give "A" and
    // "O", then the remaining 1001 becomes 100100, "k", so the result is "&AOk-".
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
    out += '-';
  }
  return out;
}

std::string decode_mailbox_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c != '&') {
      core::text::append_utf8(out, c);
      ++i;
      continue;
    }
    // "-" is not in the alphabet, so the first one after "&" closes the run.
    std::size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) {
      // No closing "-": the rest of the name stays exactly as the server sent it.
      out.append(name.substr(i));
      break;
    }
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    std::vector<std::uint16_t> units;
    std::uint32_t acc = 0;
    int bits = 0;
    // Holds the high byte of a unit until its low byte arrives; -1 means none is waiting. An odd
    // last byte and leftover padding bits are dropped when the run ends.
    int have_byte = -1;
    for (std::size_t k = i + 1; k < end; ++k) {
      int v = b64_value(static_cast<unsigned char>(name[k]));
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        int byte = static_cast<int>((acc >> bits) & 0xFF);
        if (have_byte < 0) {
          have_byte = byte;
        } else {
          units.push_back(static_cast<std::uint16_t>((have_byte << 8) | byte));
          have_byte = -1;
        }
      }
    }
    for (std::size_t k = 0; k < units.size(); ++k) {
      std::uint16_t u = units[k];
      // A high half counts only with a low half right behind it, and both are then consumed. A
      // half on its own becomes U+FFFD.
      if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
        core::text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (units[k + 1] - 0xDC00)));
        ++k;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        core::text::append_utf8(out, 0xFFFD);
      } else {
        core::text::append_utf8(out, u);
      }
    }
    i = end + 1;
  }
  return out;
}

}  // namespace pelinar::imap
