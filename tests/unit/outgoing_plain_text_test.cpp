// The plain-text alternative of an HTML body (the tag walk, then character references, then line
// trimming) and the character references checked against Python's html.unescape, which follows
// the HTML standard's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "pelinar/core/html_to_text.hpp"
#include "test_support.hpp"

using namespace pelinar::core;

namespace {

// A closing tag counts like its opening one: "</li>" also starts a line with a bullet, so two
// items give "• A", "•", "• B", "•" once the lines are trimmed. "</tr><tr>" gives two line breaks
// in the same way, while "td" and "h5" give none.
TEST(OutgoingPlainText, TagWalkCases) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Ahoj</p><p>svet</p>", "Ahoj\n\nsvet"},
      {"<ul><li>A</li><li>B</li></ul>", "\u2022 A\n\u2022\n\u2022 B\n\u2022"},
      {"<div>A<br>B</div>", "A\nB"},
      {"A<br/>B", "AB"},           // "br/" is not the name br
      {"A<br />B", "A\nB"},
      {"A<BR>B<Br\tclass=x>C", "A\nB\nC"},
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"a > b", "a > b"},
      {"a < b", "a"},             // an unfinished tag drops the rest
      {"x<p<b>y", "xy"},          // "<" inside a tag starts a new one
      {"&lt;p&gt;not a tag&lt;/p&gt;", "<p>not a tag</p>"},
      {"<style>p{color:red}</style><script>x=1</script><title>T</title>", "p{color:red}x=1T"},
      {"<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h5>E</h5>", "A\n\nB\n\nC\n\nD\nE"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "12\n\n3"},
      {"  <p>  text   </p>  ", "text"},
      {"line   \r\nnext\u00a0\u00a0\n", "line\nnext"},
      {"<p\u00a0class=x>a", "a"},  // the name ends at Unicode white space
      {"<///div>a", "a"},
      {"<>a</>", "a"},
      {"<LI>x", "\u2022 x"},
      {"", ""},
      {"<p></p><p></p>", ""},
  };
  // The input is printed with a failure because the loop runs on past a bad row, and the source
  // line alone would not tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(html_to_plain_text(c.html), c.text) << c.html;
}

// Runs Python's html.unescape over each input (one JSON string per line in, one out).
std::vector<std::string> python_unescape(const std::vector<std::string>& inputs) {
  pelinar::test::TempDir dir;
  auto in_path = dir.path() / "in.txt", out_path = dir.path() / "out.txt";
  {
    // The stream lives in its own block so that it is flushed and closed before the command reads
    // the file.
    std::ofstream in(in_path, std::ios::binary);
    for (const auto& s : inputs) {
      in << '"';
      // Unsigned, since with a signed char the bytes of "č" would be negative and fall under the
      // control character test below.
      for (unsigned char c : s) {
        if (c == '"' || c == '\\') in << '\\' << c;
        else if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          in << buf;
        } else {
          in << c;
        }
      }
      in << "\"\n";
    }
  }
  // A zero byte ends each result, because a result may itself hold a line feed, as that of
  // "&NewLine;" does.
  std::string cmd = "/usr/bin/python3 -c 'import sys, json, html\n"
                    "for line in open(sys.argv[1], encoding=\"utf-8\"):\n"
                    "    sys.stdout.buffer.write(html.unescape(json.loads(line)).encode(\"utf-8\", \"surrogatepass\") + b\"\\0\")' " +
                    in_path.string() + " > " + out_path.string();
  // A failed command gives an empty list, which a successful run over a non-empty list of inputs
  // cannot give.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream out(out_path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(out)), {});
  std::vector<std::string> results;
  std::size_t start = 0;
  // A result ends at its zero byte, so an empty one still counts: the bytes "a", 0, 0 give "a" and
  // "".
  for (std::size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) results.push_back(all.substr(start, nul - start));
  return results;
}

TEST(OutgoingPlainText, ReferencesAgreeWithPythonsHtmlUnescape) {
  std::vector<std::string> inputs = {
      "&amp;", "&amp", "&ampx", "&ampx;", "&AMP;", "&lt;&gt;&quot;&apos;", "&nbsp;x", "&notit;", "&notin;", "&noti",
      "&#65;", "&#x41;", "&#X41", "&#0;", "&#13;", "&#128;", "&#x9F;", "&#x81;", "&#1;", "&#x7f;", "&#xD800;",
      "&#x110000;", "&#99999999999999999999;", "&#xFFFE;", "&#x1FFFF;", "&#xFDD0;", "&#;", "&#x;", "&#xg;", "&;", "&",
      "& amp;", "&&amp;", "&a", "&ab", "&abc;", "&CounterClockwiseContourIntegral;", "&CounterClockwiseContourIntegralx;",
      std::string("&") + std::string(40, 'a') + ";", "&čamp;", "&amp\u00e1", "&eacute;&Eacute&eacutex", "&nbsp&nbsp;",
      "&lt\r;", "&#x1F600;&#128512;", "a&b&c;&d;", "&frac12;&frac34", "&ThickSpace;&NotEqualTilde;"};
  // Every name of the table, with and without its semicolon, and with a letter after it.
  std::mt19937 rng(11);
  const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789;#&x ";
  // The fixed seed makes the 3000 strings the same on each run, so a failure can be repeated.
  for (int i = 0; i < 3000; ++i) {
    std::string s = "&";
    int n = 1 + static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) s += letters[rng() % 66];
    inputs.push_back(s);
  }
  auto expected = python_unescape(inputs);
  if (expected.empty()) GTEST_SKIP() << "python3 not available";
  // The loop indexes both lists, so a difference in length has to stop the test first.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(decode_html_references(inputs[i]), expected[i]) << inputs[i];
}

TEST(OutgoingPlainText, EveryNamedReferenceAgrees) {
  // The whole table, as python lists it.
  FILE* p = ::popen("/usr/bin/python3 -c 'import html.entities; print(\"\\n\".join(html.entities.html5))'", "r");
  // popen succeeds as long as the shell starts, even with no python3 there; the count below
  // catches that case.
  ASSERT_NE(p, nullptr);
  std::vector<std::string> inputs;
  char buf[256];
  while (::fgets(buf, sizeof buf, p)) {
    std::string name(buf);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    // The table lists names with their semicolon and some also without. The added "z" checks where
    // a name ends: "&ampz" is an ampersand and "z".
    inputs.push_back("&" + name);
    inputs.push_back("&" + name + "z");
  }
  ::pclose(p);
  // Each name gives two inputs, so this asks for more than 2000 names.
  ASSERT_GT(inputs.size(), 4000u);
  auto expected = python_unescape(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(decode_html_references(inputs[i]), expected[i]) << inputs[i];
}

}  // namespace
