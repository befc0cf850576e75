// The regular-expression dialect on RE2: ASCII classes with the vertical tab in \s, ASCII-only
// case folding, counts above 1000, and the find-all and context rules.
#include <gtest/gtest.h>

#include <string>

#include "pelinar/core/pattern.hpp"

using pelinar::core::Pattern;
using pelinar::core::translate_pattern;

namespace {

struct Rewrite {
  const char* ours;
  const char* re2;
};

TEST(PatternDialect, RewritesForRe2) {
  const Rewrite cases[] = {
      {R"(\s+)", R"([\t\n\v\f\r ]+)"},
      {R"(\S+@\S+)", R"([^\t\n\v\f\r ]+@[^\t\n\v\f\r ]+)"},
      {R"([^"'\s>]+)", R"([^"'\t\n\v\f\r >]+)"},
      {R"((?i)ok)", R"([oO][kK])"},
      {R"((?is)<a\b)", R"((?s)<[aA]\b)"},
      {R"((?i)t[aá]to)", R"([tT][aáA][tT][oO])"},
      {R"((?i)#[a-f0-9]{3})", R"(#[a-f0-9A-F]{3})"},
      {R"([ \t\u{a0}]+)", R"([ \t\x{a0}]+)"},
      {R"(\(([^)\s]{1,2000})\))", R"(\(([^)\t\n\v\f\r ]{1,1000}[^)\t\n\v\f\r ]{0,1000})\))"},
      {R"((?:x|y)\d{1,3}$)", R"((?:x|y)\d{1,3}$)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_pattern(c.ours), c.re2) << c.ours;
    EXPECT_TRUE(Pattern(c.ours).ok()) << c.ours;
  }
}

struct Meaning {
  const char* pattern;
  std::string text;
  bool matches;
};

TEST(PatternDialect, KeepsTheMeaning) {
  const Meaning cases[] = {
      // \s is ASCII white space with the vertical tab; no Unicode spaces.
      {R"(^a\sb$)", "a\vb", true},
      {R"(^a\sb$)", "a\xC2\xA0" "b", false},
      {R"(^a\Sb$)", "a\vb", false},
      {R"(^[^\s]$)", "\v", false},
      // \d, \w, \b are ASCII.
      {R"(^\d$)", "\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE
      {R"(^\w+$)", "\xC3\xA1", false},
      {R"(\bslovo\b)", "\xC3\xA1slovo", true},  // "á" is no word character
      // (?i) folds ASCII letters only.
      {R"((?i)^kto$)", "KTO", true},
      {R"((?i)^kto$)", "\xE2\x84\xAAto", false},  // KELVIN SIGN
      {R"((?i)^stop$)", "\xC5\xBFtop", false},    // LATIN SMALL LETTER LONG S
      {R"((?i)^t[aá]to$)", "T\xC3\x81TO", false},  // "TÁTO": Á is not folded
      {R"((?i)^t[aá]to$)", "T\xC3\xA1TO", true},
      {R"((?i)^[a-f]+$)", "FACE", true},
      // . is one character and does not match a line feed without (?s).
      {R"(^.$)", "\xC5\xBE", true},
      {R"(^a.b$)", "a\nb", false},
      {R"((?s)^a.b$)", "a\nb", true},
      // No multi-line mode.
      {R"(^b)", "a\nb", false},
      {R"(a$)", "a\nb", false},
      // Counts above 1000.
      {R"(^x{1,2000}$)", std::string(2000, 'x'), true},
      {R"(^x{1,2000}$)", std::string(2001, 'x'), false},
      {R"(^x{1,2000}$)", "", false},
      {R"(^[ \u{a0}]+$)", "\xC2\xA0 ", true},
  };
  for (const auto& c : cases) {
    Pattern p(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p.search(c.text), c.matches) << c.pattern << " on " << c.text;
  }
}

TEST(PatternDialect, FindFromAPositionKeepsTheContext) {
  Pattern caret(R"(^x)");
  EXPECT_FALSE(caret.find("xx", 1).has_value());
  Pattern word(R"(\bb)");
  EXPECT_FALSE(word.find("ab", 1).has_value());
  auto m = word.find("a b", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 2u);
}

TEST(PatternDialect, FindAllGoesOnAfterEachMatch) {
  // Empty matches step one character; an empty match right after a match is not reported.
  Pattern p("a*");
  auto all = p.find_all("baaa\xC5\xBE");
  std::vector<std::pair<std::size_t, std::size_t>> got;
  for (auto& m : all) got.emplace_back(m.begin, m.end);
  const std::vector<std::pair<std::size_t, std::size_t>> want = {{0, 0}, {1, 4}, {6, 6}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(p.replace_all("baaa", "-"), "-b-");

  Pattern groups(R"((a)|(b))");
  auto m = groups.find("b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has(1));
  EXPECT_TRUE(m->has(2));
  EXPECT_EQ(m->group(2), "b");
}

TEST(PatternDialect, UnsupportedSyntaxDoesNotCompile) {
  EXPECT_FALSE(Pattern("a(?i)b").ok());
  EXPECT_FALSE(Pattern("[abc").ok());
  EXPECT_FALSE(Pattern("x{1,5000}").ok());
  EXPECT_FALSE(Pattern("a").find("").has_value());
}

}  // namespace
