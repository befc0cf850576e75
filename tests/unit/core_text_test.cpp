// Text helpers of the base layer: escaping outside text for our own log lines, the UTF-8 encoder,
// lossy UTF-8, ASCII case folding, white-space collapsing, and the secret text type that wipes what it held.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pelinar/core/secret_text.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

using namespace pelinar::core;

namespace {

struct LogCase {
  const char* name;
  std::string in;
  std::string out;
};

class EscapeForLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(EscapeForLog, Case) { EXPECT_EQ(text::escape_for_log(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeForLog,
    ::testing::Values(LogCase{"plain", "imap.firma.sk", "imap.firma.sk"},
                      LogCase{"slovak_letters_stay", "pošta.železnice.sk", "pošta.železnice.sk"},
                      LogCase{"forged_line", "x\r\nIMAP y: naše TLS zlyhalo", "x\\r\\nIMAP y: naše TLS zlyhalo"},
                      LogCase{"tab", "a\tb", "a\\tb"},
                      LogCase{"nul", std::string("a\0b", 3), "a\\x00b"},
                      LogCase{"escape_sequence", "\x1b[2Jx", "\\x1b[2Jx"},
                      LogCase{"delete", "a\x7f", "a\\x7f"},
                      LogCase{"c1_control", "a\xc2\x9b" "31m", "a\\u{9b}31m"},
                      LogCase{"not_utf8", "a\xff\xc3", "a\\xff\\xc3"},
                      LogCase{"backslash_cannot_fake_an_escape", "a\\r", "a\\\\r"},
                      LogCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, EncodesEachLengthAndReadsBackAsOneSequence) {
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'ž', U'\x7FF', U'\x800', U'€', U'\xFFFF', U'\x10000', U'😀',
                      U'\x10FFFF'}) {
    std::string s;
    text::append_utf8(s, cp);
    EXPECT_EQ(text::utf8_sequence_length(s, 0), s.size()) << static_cast<unsigned>(cp);
    EXPECT_EQ(s.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
  }
  std::string euro;
  text::append_utf8(euro, U'€');
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

// Invalid bytes are replaced one by one (and make the text invalid), wherever they stand against
// the eight-byte words that the scans skip over; the answers are checked against the plain
// byte-by-byte definition.
TEST(LossyUtf8, EachFaultAtEachPlaceAgainstTheWords) {
  auto one_by_one = [](std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = text::utf8_sequence_length(s, i);
      out += n ? std::string(s.substr(i, n)) : "\xEF\xBF\xBD";
      i += n ? n : 1;
    }
    return out;
  };
  const std::string pieces[] = {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3\xa1",
                                "\xf0\x9f\x98\x80", "\x80\x80", std::string("\0", 1)};
  for (const auto& piece : pieces)
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string s = std::string(at, 'a') + piece + std::string(24, 'b');
      EXPECT_EQ(text::lossy_utf8(s), one_by_one(s)) << at;
      EXPECT_EQ(unicode::is_valid_utf8(s), one_by_one(s) == s) << at;
      std::string cut = std::string(at, 'a') + piece;  // the fault as the last bytes
      EXPECT_EQ(text::lossy_utf8(cut), one_by_one(cut)) << at;
      EXPECT_EQ(unicode::is_valid_utf8(cut), one_by_one(cut) == cut) << at;
    }
  EXPECT_EQ(text::lossy_utf8("pošta \xff\xfe ok"), "pošta \xEF\xBF\xBD\xEF\xBF\xBD ok");
  EXPECT_EQ(text::lossy_utf8(""), "");
  EXPECT_EQ(text::ascii_run_end("abcdefghijklmnopž", 0), 16u);
  EXPECT_EQ(text::ascii_run_end("abc", 3), 3u);
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(text::ascii_lower("INBOX.Odoslané ŽLTÉ Kelvin\u212A"), "inbox.odoslané ŽltÉ kelvin\u212A");
  EXPECT_TRUE(text::ascii_iequals("Content-Type", "CONTENT-type"));
  EXPECT_FALSE(text::ascii_iequals("Ž", "ž"));  // no Unicode folding
  EXPECT_FALSE(text::ascii_iequals("ab", "abc"));
  EXPECT_FALSE(text::ascii_iequals("@", "`"));  // neighbours of the letters stay apart
  EXPECT_FALSE(text::ascii_iequals("[", "{"));
  static_assert(text::ascii_iequals("Nil", "NIL"));
}

TEST(WhiteSpace, RunsCollapseToOneBlankAndEndsAreTrimmed) {
  EXPECT_EQ(unicode::collapse_white_space("  Dobrý\t\r\n deň\u00A0\u2003svet \u3000"), "Dobrý deň svet");
  EXPECT_EQ(unicode::collapse_white_space(" \n\u2028 "), "");
  EXPECT_EQ(unicode::collapse_white_space("a\xFF  b"), "a\xFF b");  // bytes that are not UTF-8 stay
}

TEST(SecretText, HoldsAndComparesItsText) {
  SecretText s("heslo");
  EXPECT_EQ(s, "heslo");
  EXPECT_EQ(s.view(), "heslo");
  SecretText copy = s;
  EXPECT_EQ(copy, s);
  SecretText moved = std::move(copy);
  EXPECT_EQ(moved, "heslo");
  EXPECT_TRUE(copy.empty()) << "a moved-from secret holds nothing";
  moved.assign("ine");
  EXPECT_EQ(moved, "ine");
  SecretText built;
  built.reserve(3);
  built.append("ab");
  built.push_back('c');
  EXPECT_EQ(built, "abc");
  std::optional<SecretText> handed;
  handed = "z textu";
  EXPECT_EQ(*handed, "z textu");
}

// What a secret leaves in its own inline buffer once it is moved from: nothing of the text.
TEST(SecretText, MovedFromShortTextKeepsNoBytes) {
  SecretText s("kratke");  // short enough for the inline buffer
  const char* inline_bytes = s.view().data();
  SecretText taken = std::move(s);
  EXPECT_EQ(taken, "kratke");
  EXPECT_EQ(std::string(inline_bytes, 6), std::string(6, '\0'));
}

}  // namespace
