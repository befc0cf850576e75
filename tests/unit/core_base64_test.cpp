// Base64 writers of the base layer: the one-line form and the lines of 76 characters hold the
// same symbols, the strict reader gives the bytes back, for every length of the last group, and
// canonical base64 re-wrapped without decoding gives the lines of its bytes.
#include <gtest/gtest.h>

#include <string>

#include "pelinar/core/base64.hpp"

using namespace pelinar::core;

namespace {

std::string without_line_breaks(std::string s) {
  std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
  return s;
}

TEST(Base64, OneLineAndLinesHoldTheSameSymbolsForEveryLength) {
  std::string bytes;
  for (std::size_t n = 0; n <= 3 * 57 + 2; ++n) {
    std::string lines;
    append_base64_lines(lines, bytes);
    EXPECT_EQ(lines.size(), base64_lines_size(n)) << n;
    EXPECT_EQ(base64_encode(bytes), without_line_breaks(lines)) << n;
    EXPECT_EQ(decode_base64_strict(base64_encode(bytes)).value_or("?"), bytes) << n;
    bytes += static_cast<char>(n * 37 + 11);
  }
}

// Canonical base64 re-wrapped without decoding equals the lines of its bytes, appended to a text
// that has room for it or one that must grow.
TEST(Base64, RewrappedEqualsTheLinesOfTheBytes) {
  std::string bytes;
  for (std::size_t n = 0; n <= 3 * 57 + 2; n += 7) {
    for (std::size_t head : {0, 5, 100, 1000}) {
      std::string lines(head, 'h'), rewrapped(head, 'h');
      rewrapped.shrink_to_fit();
      append_base64_lines(lines, bytes);
      append_base64_rewrapped(rewrapped, base64_encode(bytes));
      EXPECT_EQ(rewrapped, lines) << n << " after " << head;
    }
    for (int k = 0; k < 7; ++k) bytes += static_cast<char>(bytes.size() * 37 + 11);
  }
}

TEST(Base64, KnownForms) {
  // RFC 4648, section 10
  const std::pair<std::string, std::string> table[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : table) EXPECT_EQ(base64_encode(plain), encoded) << plain;
  std::string line(57, 'x'), two;
  append_base64_lines(two, line + "x");
  EXPECT_EQ(two, base64_encode(line) + "\r\neA==");
}

}  // namespace
