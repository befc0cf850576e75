/*
 * Turns bytes into padded base64 and back, refusing any text that is not in canonical form. The
 * encoders index one alphabet string, and the decoding table is built from that string at compile
 * time, so both directions agree. Decoding goes through one scanner that checks the whole text
 * before it hands out bytes in pieces. The functions that wrap lines compute the exact output size
 * first and then write through a raw pointer, so size formula and write loop must match to the
 * byte.
 */
#include "pelinar/core/base64.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

#include <fmt/format.h>

namespace pelinar::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLine = 76;

// Inverse of the alphabet: symbol byte to its value 0 to 63, and -1 for the rest. The loop stops
// at 64, so the string's closing NUL stays invalid, as does "=".
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  for (auto& x : v) x = -1;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// Writes the padded base64 of `bytes` at `o`, which has room for it, and answers the end.
char* encode_base64(char* o, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (static_cast<std::uint32_t>(p[i]) << 16) | (static_cast<std::uint32_t>(p[i + 1]) << 8) | p[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  // One or two bytes are left over. The single byte 'A' (0x41) gives the values 16 and 16, so
  // "QQ=="; "AB" gives "QUI=". The unused low bits are zero, as the strict scanner demands.
  if (std::size_t rest = n - i; rest) {
    std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint32_t>(p[i + 1]) << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return o;
}

}  // namespace

// The checks run in a fixed order (symbols, length, padding, last symbol), and the first that
// fails decides the message. All of them finish before the first call of `chunk`, so a refused
// text delivers nothing.
std::expected<std::size_t, std::string> scan_base64_strict(std::string_view text,
                                                           const std::function<void(std::string_view)>& chunk) {
  const std::size_t n = text.size();
  // Padding: at most two "=" and only at the very end; the symbols before them are data.
  std::size_t pad = 0;
  while (pad < 2 && pad < n && text[n - 1 - pad] == '=') ++pad;
  const std::size_t data = n - pad;
  // An "=" beyond the two counted as padding is caught here: "====" fails with symbol 61 at offset
  // 0.
  for (std::size_t i = 0; i < data; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] < 0) return std::unexpected(invalid_symbol(static_cast<unsigned char>(text[i]), i));
  }
  // A lone symbol carries 6 bits, too few for a byte. The length reported leaves out the padding.
  if (data % 4 == 1) return std::unexpected(fmt::format("Invalid input length: {}", data));
  // Canonical: the data symbols plus the padding make whole groups of four, with exactly the
  // padding that the last group needs.
  const std::size_t needed = data % 4 == 0 ? 0 : 4 - data % 4;
  if (pad != needed) return std::unexpected(std::string("Invalid padding"));
  // The last symbol may not carry bits beyond the data.
  if (data % 4 != 0) {
    unsigned char last = static_cast<unsigned char>(text[data - 1]);
    int v = kValues[last];
    // Two symbols carry 12 bits for 8 of data, so 4 are spare; three carry 18 for 16, so 2 are.
    // "QR==" is refused: R is 17, and 17 & 0x0F is 1.
    int spare = data % 4 == 2 ? 0x0F : 0x03;
    if (v & spare) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", last, data - 1));
  }

  // The size is a multiple of 3, so whole groups fill it exactly, and after the loop there is
  // still room for the last one or two bytes. The buffer is reused, so a piece is valid only
  // during its `chunk` call.
  char buf[3 * 4096];
  std::size_t used = 0, total = 0;
  auto flush = [&] {
    if (used) chunk(std::string_view(buf, used));
    total += used;
    used = 0;
  };
  std::size_t i = 0;
  for (; i + 4 <= data; i += 4) {
    std::uint32_t v = (static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]) << 18) |
                      (static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i + 1])]) << 12) |
                      (static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i + 2])]) << 6) |
                      static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i + 3])]);
    buf[used++] = static_cast<char>(v >> 16);
    buf[used++] = static_cast<char>(v >> 8);
    buf[used++] = static_cast<char>(v);
    if (used == sizeof buf) flush();
  }
  std::size_t rest = data - i;
  if (rest >= 2) {
    std::uint32_t v = (static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]) << 18) |
                      (static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i + 1])]) << 12);
    if (rest == 3) v |= static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i + 2])]) << 6;
    buf[used++] = static_cast<char>(v >> 16);
    if (rest == 3) buf[used++] = static_cast<char>(v >> 8);
  }
  flush();
  return total;
}

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  auto r = scan_base64_strict(text, [&](std::string_view piece) { out.append(piece); });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::size_t base64_lines_size(std::size_t n) {
  // For 58 bytes: 80 symbols on 2 lines, plus one CR LF, makes 82. The last line gets no line
  // break, and empty input gives 0.
  std::size_t chars = (n + 2) / 3 * 4;
  std::size_t lines = (chars + kLine - 1) / kLine;
  return chars + (lines > 1 ? (lines - 1) * 2 : 0);
}

void append_base64_lines(std::string& out, std::string_view bytes) {
  // Written in place: 57 input bytes make one full line of 76 characters.
  constexpr std::size_t kLineBytes = kLine / 4 * 3;
  const std::size_t start = out.size();
  out.resize(start + base64_lines_size(bytes.size()));
  char* o = out.data() + start;
  // 57 is a multiple of 3, so padding can appear only in the last slice. `bytes` must not point
  // into `out`, whose buffer the resize may have moved.
  for (std::size_t at = 0; at < bytes.size(); at += kLineBytes) {
    if (at) {
      *o++ = '\r';
      *o++ = '\n';
    }
    o = encode_base64(o, bytes.substr(at, kLineBytes));
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  encode_base64(out.data(), bytes);
  return out;
}

// Breaks existing base64 into lines without decoding or checking it; the input must hold no line
// breaks, because symbols are counted by position alone.
void append_base64_rewrapped(std::string& out, std::string_view canonical) {
  std::size_t lines = (canonical.size() + kLine - 1) / kLine;
  const std::size_t start = out.size(), size = start + canonical.size() + (lines > 1 ? (lines - 1) * 2 : 0);
  // Written in place without zero-filling first: for a large attachment that pass costs as much
  // as the copy.
  out.resize_and_overwrite(size, [&](char* base, std::size_t) {
    // The first `start` characters are the text already in `out`, which the call preserves; the
    // lambda must fill everything from there up to the size it returns.
    char* o = base + start;
    for (std::size_t at = 0; at < canonical.size(); at += kLine) {
      if (at) {
        *o++ = '\r';
        *o++ = '\n';
      }
      std::size_t n = std::min(kLine, canonical.size() - at);
      std::memcpy(o, canonical.data() + at, n);
      o += n;
    }
    return size;
  });
}

}  // namespace pelinar::core
