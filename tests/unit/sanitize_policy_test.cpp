// The two sanitizer policies: their allow-lists, URL schemes as a browser reads them, the
// serializer's guarantees (escaping, <style>, fixed point) and bounded work on hostile nesting.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include <nlohmann/json.hpp>

#include "generated_mail.hpp"
#include "html_check.hpp"
#include "pelinar/core/sanitize.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "test_support.hpp"

using namespace pelinar::core;
namespace detail = pelinar::core::sanitize_detail;

namespace {

// n must not be negative, since it is cast to an unsigned size for the reservation. Reserving
// first matters for the tests below that ask for 100000 copies.
std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Binary mode keeps the line ends as they are in the file. A path that does not open gives an
// empty string and no error, so a caller has to check for content it expects.
std::string read_source_file(const char* path) {
  std::ifstream in(pelinar::test::source_dir() / path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string newsletter() { return read_source_file("bench/data/newsletter.html"); }

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Depth of the deepest element of a gumbo tree (walked with a stack).
std::size_t tree_depth(std::string_view html) {
  // gumbo wants a NUL-terminated string. The temporary copy is gone after this statement, so the
  // walk below may read node types and children but not the nodes' pointers into the source text.
  GumboOutput* out = gumbo_parse(std::string(html).c_str());
  std::size_t deepest = 0;
  // The root counts as depth 1. Text nodes count as a level of their own, because the depth is
  // taken before the type is checked: html, body, div and the text in it give 4.
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{out->root, 1}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    // The node's data is a union, so the children may be read on an element alone; a text node
    // holds other data in the same place.
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    for (unsigned i = 0; i < n->v.element.children.length; ++i)
      stack.push_back({static_cast<const GumboNode*>(n->v.element.children.data[i]), d + 1});
  }
  // gumbo's own destroy recurses; the trees measured here are bounded by the sanitizer.
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return deepest;
}

// The two expected outputs also serve as inputs, since ExactOutput sanitizes them again and wants
// them back unchanged.
struct Case {
  const char* name;
  const char* in;
  const char* display;    // expected output of the display policy
  const char* signature;  // expected output of the signature policy
};

}  // namespace

class SanitizePolicy : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizePolicy, ExactOutput) {
  const auto& c = GetParam();
  EXPECT_EQ(sanitize_html_keep_style(c.in), c.display) << c.name;
  EXPECT_EQ(sanitize_signature_html(c.in), c.signature) << c.name;
  // Both outputs are fixed points.
  EXPECT_EQ(sanitize_html_keep_style(c.display), c.display) << c.name;
  EXPECT_EQ(sanitize_signature_html(c.signature), c.signature) << c.name;
}

// The policies differ in two points: display keeps style elements while signature drops them with
// their content, and tel links keep their address in signatures alone. Other elements off the list
// lose their tags but keep their text, apart from script, which goes with its content. A refused
// URL removes the attribute and leaves the element, so an img with an ftp source becomes a bare
// img. An a element gets the fixed rel even without an href, and dir stays on bdo but not on div
// or td.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizePolicy,
    ::testing::Values(
        Case{"style_element", "<style>p{color:red}</style><p>x</p>", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
        Case{"script_with_content", "a<script>alert(1)</script>b", "ab", "ab"},
        Case{"form_unwrapped_text_stays", "<form action=x><input name=q>hľadaj</form>", "hľadaj", "hľadaj"},
        Case{"inline_style_kept", "<p style=\"color: red; font-size: 12px\">x</p>",
             "<p style=\"color: red; font-size: 12px\">x</p>", "<p style=\"color: red; font-size: 12px\">x</p>"},
        Case{"img_schemes",
             "<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AAAA\"><img src=\"ftp://x/a.png\">"
             "<img src=\"images/a.png\">",
             "<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AAAA\"><img><img src=\"images/a.png\">",
             "<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,AAAA\"><img><img src=\"images/a.png\">"},
        Case{"tel_only_in_signatures", "<a href=\"tel:+421900123456\">t</a><a href=\"ftp://x\">f</a>",
             "<a rel=\"noopener noreferrer\">t</a><a rel=\"noopener noreferrer\">f</a>",
             "<a href=\"tel:+421900123456\" rel=\"noopener noreferrer\">t</a><a rel=\"noopener noreferrer\">f</a>"},
        Case{"onclick_and_id_removed", "<div id=\"a\" onclick=\"x()\" onmouseover=y>z</div>", "<div>z</div>",
             "<div>z</div>"},
        Case{"target_and_rel_replaced", "<a href=\"https://a.sk\" target=\"_blank\" rel=\"opener\">x</a>",
             "<a href=\"https://a.sk\" rel=\"noopener noreferrer\">x</a>",
             "<a href=\"https://a.sk\" rel=\"noopener noreferrer\">x</a>"},
        Case{"rel_on_every_a", "<a name=\"top\">x</a>", "<a rel=\"noopener noreferrer\">x</a>",
             "<a rel=\"noopener noreferrer\">x</a>"},
        Case{"comments_removed", "a<!-- tajné -->b<!--[if mso]><p>outlook</p><![endif]-->c", "abc", "abc"},
        Case{"mailto_https_http_relative_fragment",
             "<a href=\"mailto:a@b.sk\">1</a><a href=\"HTTP://a.sk\">2</a><a href=\"/cesta?x=1&amp;y=2\">3</a>"
             "<a href=\"#dole\">4</a>",
             "<a href=\"mailto:a@b.sk\" rel=\"noopener noreferrer\">1</a><a href=\"HTTP://a.sk\" rel=\"noopener "
             "noreferrer\">2</a><a href=\"/cesta?x=1&amp;y=2\" rel=\"noopener noreferrer\">3</a><a href=\"#dole\" "
             "rel=\"noopener noreferrer\">4</a>",
             "<a href=\"mailto:a@b.sk\" rel=\"noopener noreferrer\">1</a><a href=\"HTTP://a.sk\" rel=\"noopener "
             "noreferrer\">2</a><a href=\"/cesta?x=1&amp;y=2\" rel=\"noopener noreferrer\">3</a><a href=\"#dole\" "
             "rel=\"noopener noreferrer\">4</a>"},
        Case{"generic_attributes",
             "<table><tr><td lang=sk title=t style=s class=c align=left valign=top width=1 height=2 bgcolor=red "
             "color=blue border=0 cellpadding=1 cellspacing=2 dir=rtl data-x=1 nowrap background=b.png>x</td>",
             "<table><tbody><tr><td lang=\"sk\" title=\"t\" style=\"s\" class=\"c\" align=\"left\" valign=\"top\" "
             "width=\"1\" height=\"2\" bgcolor=\"red\" color=\"blue\" border=\"0\" cellpadding=\"1\" "
             "cellspacing=\"2\">x</td></tr></tbody></table>",
             "<table><tbody><tr><td lang=\"sk\" title=\"t\" style=\"s\" class=\"c\" align=\"left\" valign=\"top\" "
             "width=\"1\" height=\"2\" bgcolor=\"red\" color=\"blue\" border=\"0\" cellpadding=\"1\" "
             "cellspacing=\"2\">x</td></tr></tbody></table>"},
        Case{"element_attributes",
             "<bdo dir=rtl>b</bdo><ol start=3 type=a><li>x</li></ol><blockquote cite=\"https://a.sk\">q</blockquote>"
             "<hr size=2 noshade><del datetime=2024 cite=x>d</del><div dir=rtl>e</div>",
             "<bdo dir=\"rtl\">b</bdo><ol start=\"3\"><li>x</li></ol><blockquote cite=\"https://a.sk\">q</blockquote>"
             "<hr size=\"2\"><del datetime=\"2024\" cite=\"x\">d</del><div>e</div>",
             "<bdo dir=\"rtl\">b</bdo><ol start=\"3\"><li>x</li></ol><blockquote cite=\"https://a.sk\">q</blockquote>"
             "<hr size=\"2\"><del datetime=\"2024\" cite=\"x\">d</del><div>e</div>"},
        Case{"table_with_tfoot_unwrapped",
             "<table summary=s><caption>c</caption><colgroup span=2><col align=left></colgroup><thead><tr><th "
             "scope=col>h</th></tr></thead><tfoot align=x><tr><td>f</td></tr></tfoot></table>",
             "<table summary=\"s\"><caption>c</caption><colgroup span=\"2\"><col align=\"left\"></colgroup><thead><tr>"
             "<th scope=\"col\">h</th></tr></thead><tbody><tr><td>f</td></tr></tbody></table>",
             "<table summary=\"s\"><caption>c</caption><colgroup span=\"2\"><col align=\"left\"></colgroup><thead><tr>"
             "<th scope=\"col\">h</th></tr></thead><tbody><tr><td>f</td></tr></tbody></table>"},
        Case{"font_kept", "<font face=Arial color=red size=2>x</font>", "<font color=\"red\">x</font>",
             "<font color=\"red\">x</font>"},
        Case{"unknown_and_disallowed_unwrapped",
             "<section><main><x-card>a</x-card><label>b</label><button>c</button><video src=v>d</video></main></section>",
             "abcd", "abcd"},
        Case{"removed_with_content_only_script_style", "<iframe>i</iframe><noscript>n</noscript><textarea>t</textarea>",
             "int", "int"},
        Case{"svg_and_math_unwrapped", "<svg><circle r=1></circle><text>s</text></svg><math><mi>m</mi></math>", "sm",
             "sm"},
        Case{"svg_script_dropped", "<svg><script>alert(1)</script><desc>d</desc></svg>", "d", "d"},
        Case{"text_escaped", "<p>a &lt;b&gt; &amp; \"q\" '\xc2\xa0'</p>", "<p>a &lt;b&gt; &amp; \"q\" '&nbsp;'</p>",
             "<p>a &lt;b&gt; &amp; \"q\" '&nbsp;'</p>"},
        Case{"attribute_escaped", "<p title='a\"b<c>&amp;'>x</p>", "<p title=\"a&quot;b&lt;c&gt;&amp;\">x</p>",
             "<p title=\"a&quot;b&lt;c&gt;&amp;\">x</p>"},
        Case{"noscript_breakout_is_inert", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
             "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>",
             "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        Case{"style_cannot_be_closed", "<style>a{content:\"</x>\"}</style>", "<style>a{content:\"<\\/x>\"}</style>",
             ""},
        Case{"pre_leading_newline_kept", "<pre>\n\nkód</pre>", "<pre>\n\nkód</pre>", "<pre>\n\nkód</pre>"},
        Case{"document_wrappers", "<html><head><title>T</title><style>b{}</style></head><body onload=x()>B</body></html>",
             "T<style>b{}</style>B", "TB"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SchemeCase {
  const char* value;
  const char* scheme;
};

class UrlScheme : public ::testing::TestWithParam<SchemeCase> {};

// The result is in lower case, without the colon. An empty result means that no scheme was found,
// which is how relative addresses and fragments are told apart from absolute ones.
TEST_P(UrlScheme, AsABrowserReadsIt) { EXPECT_EQ(detail::url_scheme(GetParam().value), GetParam().scheme); }

// Leading control characters and blanks are skipped, and tabs and line ends inside the name are
// dropped, so "jav\na\rscript:x" gives javascript. A blank inside is not dropped: "a b:c" has no
// scheme. A name cannot begin with a digit, and a colon after a slash, "#" or "?" does not count,
// as "?q=a:b" shows.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlScheme,
    ::testing::Values(SchemeCase{"javascript:alert(1)", "javascript"}, SchemeCase{"JaVaScRiPt:x", "javascript"},
                      SchemeCase{"  javascript:x", "javascript"}, SchemeCase{"\x01\x1f javascript:x", "javascript"},
                      SchemeCase{"java\tscript:x", "javascript"}, SchemeCase{"jav\na\rscript:x", "javascript"},
                      SchemeCase{"vbscript:x", "vbscript"}, SchemeCase{"x-y+z.1:q", "x-y+z.1"},
                      SchemeCase{"/relatívna/cesta", ""}, SchemeCase{"#kotva", ""}, SchemeCase{"?q=a:b", ""},
                      SchemeCase{"1http://x", ""}, SchemeCase{"obrazok.png", ""}, SchemeCase{"a b:c", ""},
                      SchemeCase{"", ""}, SchemeCase{"mailto:a@b.sk", "mailto"}));

struct ScriptUrlCase {
  const char* html;
};

class ScriptUrls : public ::testing::TestWithParam<ScriptUrlCase> {};

// Searches for the attribute names and not for "javascript", because a refused address must take
// its whole attribute with it. The inputs therefore hold no second, permitted address that would
// keep one of these names in the output.
TEST_P(ScriptUrls, NeverSurvive) {
  for (auto sanitize : {sanitize_html_keep_style, sanitize_signature_html}) {
    std::string out = sanitize(GetParam().html);
    EXPECT_EQ(out.find("href="), std::string::npos) << out;
    EXPECT_EQ(out.find("src="), std::string::npos) << out;
    EXPECT_EQ(out.find("cite="), std::string::npos) << out;
    EXPECT_TRUE(pelinar::test::script_vectors(out).empty()) << out;
  }
}

// The same schemes are spelled with hexadecimal, decimal and named references, which the parser
// decodes before the scheme is read. A data address is refused in a link, and in an image when its
// type is text/html, while the policy table above keeps image/png. The livescript row shows that a
// scheme off the list is refused without being a known script scheme.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptUrls,
    ::testing::Values(ScriptUrlCase{"<a href=\"javascript:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"&#x6A;avascript:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"&#106;&#97;&#118;&#97;script:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"java&#x09;script:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"java&NewLine;script:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\" &#14;  javascript:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"javascript&colon;alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"JAVASCRIPT:alert(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"vbscript:msgbox(1)\">x</a>"},
                      ScriptUrlCase{"<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>"},
                      ScriptUrlCase{"<img src=\"data:text/html,<script>alert(1)</script>\">"},
                      ScriptUrlCase{"<img src=\"jav&#x0D;ascript:alert(1)\">"},
                      ScriptUrlCase{"<blockquote cite=\"javascript:alert(1)\">q</blockquote>"},
                      ScriptUrlCase{"<img src=\"livescript:x\">"}));

TEST(SanitizeOutput, OnlyAllowListedElementsAndAttributesSurvive) {
  // Every element of the base list survives as itself, in a context where the parser keeps it.
  const char* inline_tags[] = {"a", "abbr", "acronym", "b", "bdi", "bdo", "cite", "code", "data", "del", "dfn", "em",
                               "i", "ins", "kbd", "mark", "q", "s", "samp", "small", "span", "strike", "strong",
                               "sub", "sup", "time", "tt", "u", "var", "font"};
  // Inline elements go through the signature policy and the block elements below through the
  // display policy, so the two loops together touch both.
  for (const char* t : inline_tags) {
    std::string in = std::string("<") + t + ">x</" + t + ">";
    // The a element is the one exception to output equal to input, because rel is added to it.
    std::string want = std::string("<") + t + (std::string(t) == "a" ? " rel=\"noopener noreferrer\"" : "") + ">x</" + t + ">";
    EXPECT_EQ(sanitize_signature_html(in), want) << t;
  }
  const char* block_tags[] = {"article", "aside", "blockquote", "center", "details", "div", "dl", "figure", "footer",
                              "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "nav", "ol", "p", "pre", "ul",
                              "map", "ruby"};
  for (const char* t : block_tags) {
    std::string in = std::string("<") + t + ">x</" + t + ">";
    // Input and output are the same string here, so a tag of this list that were unwrapped or
    // given an attribute would show at once.
    EXPECT_EQ(sanitize_html_keep_style(in), in) << t;
  }
  // Elements with a natural parent are tested inside it, in the form a mail would use them.
  EXPECT_EQ(sanitize_html_keep_style("<dl><dt>t</dt><dd>d</dd></dl><figure><figcaption>c</figcaption></figure>"),
            "<dl><dt>t</dt><dd>d</dd></dl><figure><figcaption>c</figcaption></figure>");
  EXPECT_EQ(sanitize_html_keep_style("<details><summary>s</summary>d</details><ruby>r<rp>(</rp><rt>t</rt></ruby>"),
            "<details><summary>s</summary>d</details><ruby>r<rp>(</rp><rt>t</rt></ruby>");
  // The area element survives but loses alt and href, even though the address is an https one.
  // Elements without content, br, wbr and area, are written without an end tag.
  EXPECT_EQ(sanitize_html_keep_style("<ruby>a<rtc>b</rtc></ruby>a<br>b<wbr>c<map><area alt=x href=\"https://a.sk\"></map>"),
            "<ruby>a<rtc>b</rtc></ruby>a<br>b<wbr>c<map><area></map>");
}

TEST(SanitizeOutput, CheckerFindsVectorsInRawInput) {
  // The property check is not vacuous: it finds what the sanitizer removes.
  EXPECT_FALSE(pelinar::test::script_vectors("<img src=x onerror=alert(1)>").empty());
  // The checker has to decode the reference and then drop both the leading blank and the tab to
  // see the scheme, as a browser does.
  EXPECT_FALSE(pelinar::test::script_vectors("<a href=\" java&#9;script:x\">x</a>").empty());
  EXPECT_FALSE(pelinar::test::script_vectors("<svg><animate attributeName=href to=javascript:x>").empty());
  EXPECT_FALSE(pelinar::test::script_vectors("<meta http-equiv=refresh content=\"0;url=javascript:x\">").empty());
  // The counterpart to the rows above: the words stand in a title, which is not read as an
  // address, so a plain search for "javascript:" would be too strict.
  EXPECT_TRUE(pelinar::test::script_vectors("<p title=\"javascript:alert(2)\">x</p>").empty());
}

TEST(SanitizeOutput, InvalidUtf8AndNulBytes) {
  // The length is given because the literal holds a NUL, at which the constructor without a length
  // would stop. The 14 bytes are 3 for the opening tag, 7 for the content and 4 for the closing
  // tag.
  std::string in = std::string("<p>a\xff\xfe b\0c</p>", 14);
  std::string out = sanitize_html_keep_style(in);
  // Each of the two invalid bytes becomes its own U+FFFD, and the NUL disappears, which joins b
  // and c.
  EXPECT_EQ(out, "<p>a\xEF\xBF\xBD\xEF\xBF\xBD bc</p>");
  EXPECT_EQ(sanitize_html_keep_style(out), out);
}

// The value &#x100000041; is 2^32 + 0x41, so keeping its low 32 bits leaves 0x41, the letter A.
// For &#xEEEEEEEEE; the low bits are 0xEEEEEEEE, far above the last code point 0x10FFFF, and the
// expected output is U+FFFD.
TEST(SanitizeOutput, ReferencesBeyondThe32BitRangeGiveUtf8) {
  // The parser wraps such a value around; what it gives is written as the next parse reads it.
  for (const char* in : {"<p>&#xEEEEEEEEE;</p>", "<p title='&#xEEEEEEEEEEEEEEEEEEEEEEEE;'>x</p>",
                         "<p>a &#99999999999999; b &#4294967295; c &#x100000041; d</p>"}) {
    std::string out = sanitize_html_keep_style(in);
    // Checked apart from the fixed point, because an output could come back unchanged and still
    // hold bytes that are not UTF-8.
    EXPECT_TRUE(pelinar::core::unicode::is_valid_utf8(out)) << in;
    EXPECT_EQ(sanitize_html_keep_style(out), out) << in;
  }
  EXPECT_EQ(sanitize_html_keep_style("<p>&#xEEEEEEEEE;</p>"), "<p>\xEF\xBF\xBD</p>");
}

TEST(SanitizeOutput, NewsletterStaysReadable) {
  std::string html = newsletter();
  std::string out = sanitize_html_keep_style(html);
  EXPECT_EQ(sanitize_html_keep_style(out), out);
  EXPECT_TRUE(pelinar::test::script_vectors(out).empty());
  // The searches for wanted content keep the test meaningful: an empty output would pass the fixed
  // point, the vector check and the two searches for removed attributes.
  EXPECT_NE(out.find("<style>"), std::string::npos);
  EXPECT_NE(out.find("Odhlásiť odber"), std::string::npos);
  EXPECT_NE(out.find("<img src=\"https://cdn.obchod-kvet.example/img/logo.png\""), std::string::npos);
  EXPECT_EQ(out.find("onerror"), std::string::npos);
  EXPECT_EQ(out.find("target="), std::string::npos);
}

// ---------------------------------------------------------------- bounded work

TEST(SanitizeLimits, RealMailIsNotCut) {
  // Markup as mail programs write it, with end tags left out. Several rows leave thousands of tags
  // unclosed, so a plain count of start tags minus end tags would go far past the limit of 256;
  // the bound has to follow which tags close earlier elements. In the style row the 5000 div tags
  // are raw text and count for nothing.
  const std::string sloppy[] = {
      newsletter(),
      repeat("<table><tr><td><font face=Arial>bunka<td>druhá<tr><td>riadok</table>", 2000),
      repeat("<p><span>odsek<li>položka<dt>a<dd>b", 5000),
      repeat("<p><font size=2>text <b>tučne</b>", 3000),
      repeat("<div><a href=x>odkaz</a><a href=y>druhý</div>", 3000),
      repeat("<select><option>a<option>b</select>", 2000),
      "<style>" + repeat("<div>", 5000) + "</style>",
      repeat("<svg><path d=x/><g><rect/></g></svg>", 2000),
  };
  // Compares whole strings, so even one removed byte fails; the message shows just the first 80
  // bytes of inputs that can be very long.
  for (const auto& html : sloppy) EXPECT_EQ(detail::limit_markup(html), html) << html.substr(0, 80);
}

TEST(SanitizeLimits, DeepNestingIsCutNotRecursed) {
  // The list mixes elements the parser nests freely, formatting elements, a table, foreign content
  // and an unknown name, since each kind is treated differently when it is opened inside itself.
  for (const char* tag : {"div", "span", "b", "table", "ul", "blockquote", "a", "font", "svg", "math", "x-y"}) {
    std::string open = std::string("<") + tag + ">";
    std::string close = std::string("</") + tag + ">";
    std::string html = repeat(open, 100000) + "jadro" + repeat(close, 100000);
    std::string limited = detail::limit_markup(html);
    // Measures the bounded markup and not the raw input. The 300 leaves room above the limit of
    // 256 for what tree_depth also counts, such as html, body and the text node.
    EXPECT_LE(tree_depth(limited), 300u) << tag;
    std::string out = sanitize_html_keep_style(html);
    // The word sits below all 100000 start tags, so finding it shows that the cut takes tags out
    // and leaves the text between them.
    EXPECT_NE(out.find("jadro"), std::string::npos) << tag;
    EXPECT_EQ(sanitize_html_keep_style(out), out) << tag;
  }
}

TEST(SanitizeLimits, HostilePatternsFinish) {
  // Inputs whose cost would grow with the square of their length without a bound, or whose depth
  // would exhaust a recursive walk. No time is measured: the test has to come to an end and give a
  // stable output free of script vectors.
  const std::string hostile[] = {
      repeat("<div>", 100000),
      repeat("<p><b id=x1><i id=x2><u id=x3>", 30000),
      [] {
        // Distinct ids matter here. The parser keeps at most three equal formatting elements for
        // reopening, but these all differ, so without a bound each of the 20000 paragraphs would
        // reopen up to 20000 of them.
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "<b id=" + std::to_string(i) + ">";
        return s + repeat("<p>x", 20000);
      }(),
      repeat("<span>", 50000) + repeat("</p>", 50000),
      "<div " + [] {
        // One tag with 60000 different attribute names. Comparing each with the earlier ones would
        // take about 60000 * 59999 / 2, or 1.8 billion comparisons.
        std::string s;
        for (int i = 0; i < 60000; ++i) s += "a" + std::to_string(i) + " ";
        return s;
      }() + ">x</div>",
      repeat("<a href=x>", 50000),
      repeat("<table><caption><table><tr><td>", 20000),
      repeat("<svg><foreignObject><div>", 30000),
  };
  for (const auto& html : hostile) {
    std::string out = sanitize_html_keep_style(html);
    EXPECT_TRUE(pelinar::test::script_vectors(out).empty());
    EXPECT_EQ(sanitize_html_keep_style(out), out) << html.substr(0, 60);
  }
}

TEST(SanitizeLimits, AttributesBeyondTheLimitAreCut) {
  std::string attrs;
  // The quoted value holds a ">" so that a scan which ignored quotes would end the tag at the
  // first attribute and cut nothing.
  for (int i = 0; i < 300; ++i) attrs += " a" + std::to_string(i) + "=\"v>\"";
  std::string limited = detail::limit_markup("<p" + attrs + " title=t>x</p>");
  // Attributes are numbered from 0, so a limit of 256 keeps a0 to a255 and drops a256 onwards,
  // along with the title at the end.
  EXPECT_EQ(limited.find("a256="), std::string::npos);
  EXPECT_NE(limited.find("a255="), std::string::npos);
  // Cutting attributes must leave the end of the tag in place, or the content would become part of
  // the tag.
  EXPECT_NE(limited.find(">x</p>"), std::string::npos);
}

TEST(SanitizeOutput, ParallelCallsAgree) {
  // Each thread keeps its own arena blocks; calls on many threads give the same bytes.
  std::string html = newsletter();
  // Computed before any thread starts; afterwards html and this string are only read, so the
  // threads share them without a lock.
  std::string want = sanitize_html_keep_style(html);
  // The threads count differences here and the main thread judges the sum, which keeps a broken
  // run from printing the whole newsletter up to 80 times.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (sanitize_html_keep_style(html) != want) ++mismatches;
    });
  // Joining comes before the count is read, and also before the captured locals go out of scope,
  // since the threads hold them by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---------------------------------------------------------------- one parse for ordinary mail

TEST(SanitizeParses, OrdinaryMailTakesOneParse) {
  // The generated mails reach sizes of about 100 and 200 thousand bytes; the short ones cover
  // markup where the parser adds end tags itself, such as list items, definitions and paragraphs
  // cut short by a block.
  std::vector<std::pair<std::string, std::string>> mails = {
      {"newsletter", newsletter()},
      {"table-heavy", pelinar::test::table_heavy_mail(100 * 1000)},
      {"reply-thread", pelinar::test::reply_thread_mail(200 * 1000)},
      {"report-with-tfoot", pelinar::test::report_table_mail(200 * 1000)},
      {"nested-lists", "<ul><li>a<ul><li>b</li><li>c<ol><li>d</ol></ul><li>e</ul><dl><dt>t<dd>d<dt>u<dd>e</dl>"},
      {"sloppy-paragraphs", "<p>a<p>b<div>c</div><p>d<ul><li>e</ul><p>f<h2>g</h2><p>h<hr>i<pre>\nj</pre>"},
      {"outlook", "<div class=WordSection1><p class=MsoNormal><span style='color:#1F497D'>Ahoj<o:p></o:p></span></p>"
                  "<p class=MsoNormal><b>From:</b> Eva<br><b>Sent:</b> pondelok</p></div>"},
      {"ruby", "<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>"},
  };
  auto snippets = nlohmann::json::parse(read_source_file("bench/data/snippets.json"));
  for (std::size_t i = 0; i < snippets.size(); ++i) mails.emplace_back("snippet " + std::to_string(i), snippets[i]);
  for (const auto& [name, html] : mails) {
    for (bool signature : {false, true}) {
      // Both policies are tried, because they remove different elements, and an unwrapped element
      // is what can make a second parse necessary.
      EXPECT_EQ(detail::parses_needed(html, signature), 1) << name << (signature ? " (signature)" : "");
      std::string once = detail::sanitize_once(html, signature);
      // Uses sanitize_once on purpose: the public functions parse again when they need to, which
      // would hide an output that had not settled after the first pass.
      EXPECT_EQ(detail::sanitize_once(once, signature), once) << name;
    }
  }
}

// There is a single expected output, as the tests built on this type run the display policy.
struct OneParseCase {
  const char* name;
  const char* in;
  const char* display;
};

class SanitizeWrittenAsParsed : public ::testing::TestWithParam<OneParseCase> {};

// The first output is already what the parser builds from it: rows whose <tfoot> was unwrapped
// get a <tbody> with the whitespace and <style> that follow them, and characters a reference
// gave that the parser would replace when reading them raw are written as U+FFFD.
TEST_P(SanitizeWrittenAsParsed, InOneParse) {
  const auto& c = GetParam();
  EXPECT_EQ(sanitize_html_keep_style(c.in), c.display) << c.name;
  // The exact output alone would not show how it was reached, so the count makes sure it did not
  // take a repeated parse to get there.
  EXPECT_EQ(detail::parses_needed(c.in, false), 1) << c.name;
  EXPECT_EQ(sanitize_html_keep_style(c.display), c.display) << c.name;
}

// In the first row the newline after the old body and the one before the footer's row stay
// outside, which gives two newlines before the new tbody, while those after the row move into it.
// The reference &#128; gives the euro sign but &#x81; gives U+FFFD. The byte strings are split
// after \xBD because a following b, d, e or f would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeWrittenAsParsed,
    ::testing::Values(
        OneParseCase{"tfoot_after_tbody_with_blanks",
                     "<table><tbody><tr><td>a</td></tr></tbody>\n<tfoot>\n<tr><td>f</td></tr>\n</tfoot>\n</table>",
                     "<table><tbody><tr><td>a</td></tr></tbody>\n\n<tbody><tr><td>f</td></tr>\n\n</tbody></table>"},
        OneParseCase{"tfoot_before_tbody",
                     "<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>a</td></tr></tbody></table>",
                     "<table><tbody><tr><td>f</td></tr></tbody><tbody><tr><td>a</td></tr></tbody></table>"},
        OneParseCase{"tfoot_then_style_then_caption",
                     "<table><tfoot><tr><td>f</td></tr> <style>td{}</style> </tfoot><caption>c</caption></table>",
                     "<table><tbody><tr><td>f</td></tr> <style>td{}</style> </tbody><caption>c</caption></table>"},
        OneParseCase{"table_stays_in_paragraph_in_quirks_mode", "<p>a<table><tr><td>b</td></tr></table>c</p>",
                     "<p>a<table><tbody><tr><td>b</td></tr></tbody></table>c</p>"},
        OneParseCase{"references_to_replaced_characters",
                     "<p title=\"a&#1;b\">c&#x7f;d&#xFDD0;e&#xFFFE;f&#x1FFFF;g&#x81;h&#128;</p>",
                     "<p title=\"a\xEF\xBF\xBD" "b\">c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e\xEF\xBF\xBD" "f\xEF\xBF\xBD"
                     "g\xEF\xBF\xBD" "h\xE2\x82\xAC</p>"}),
    [](const auto& info) { return std::string(info.param.name); });

class SanitizeHeldByUnwrapped : public ::testing::TestWithParam<OneParseCase> {};

// Markup that only an unwrapped element held in place (a <button>, <object>, foreign content or
// a <template> around it) lands elsewhere when the output is parsed again: that takes a second
// parse, and the answer is its fixed point.
TEST_P(SanitizeHeldByUnwrapped, SettlesInASecondParse) {
  const auto& c = GetParam();
  EXPECT_EQ(sanitize_html_keep_style(c.in), c.display) << c.name;
  // The count includes the parse that finds the output settled, so the check sets a lower bound
  // and leaves the exact number open.
  EXPECT_GE(detail::parses_needed(c.in, false), 2) << c.name;
  EXPECT_EQ(sanitize_html_keep_style(c.display), c.display) << c.name;
}

// In the first row the button lets a second paragraph open inside the first. Without the button
// the text reads as a p, a, a p, b, an end tag, c and an end tag. Parsed again, the second p
// closes the first, and the last end tag finds no open paragraph and makes an empty one, hence the
// trailing pair. The links follow the same pattern: the second a closes the first.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeHeldByUnwrapped,
    ::testing::Values(
        OneParseCase{"paragraph_in_button_in_paragraph", "<p>a<button><p>b</button>c</p>", "<p>a</p><p>b</p>c<p></p>"},
        OneParseCase{"list_item_in_object_in_list_item", "<ul><li>a<object><li>b</object></ul>",
                     "<ul><li>a</li><li>b</li></ul>"},
        OneParseCase{"definition_in_object", "<dl><dt>a<object><dd>b</object></dl>", "<dl><dt>a</dt><dd>b</dd></dl>"},
        OneParseCase{"link_in_object_in_link", "<a href=x>a<object><a href=y>b</object></a>",
                     "<a href=\"x\" rel=\"noopener noreferrer\">a</a><a href=\"y\" rel=\"noopener noreferrer\">b</a>"},
        OneParseCase{"heading_in_foreign_object_in_heading", "<h1><svg><foreignObject><h2>x</foreignObject></svg></h1>",
                     "<h1></h1><h2>x</h2>"},
        OneParseCase{"template_text_in_table", "<table><template>t</template><tr><td>x</td></tr></table>",
                     "t<table><tbody><tr><td>x</td></tr></tbody></table>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the pre-parse bound reads once

struct CommentCase {
  // Placed directly before the 300 div tags, so an unfinished terminator is followed by "<" and
  // not by the end of the input.
  const char* comment;
  // True when the div tags after the comment are markup and get bounded, false when they are still
  // part of it.
  bool ends;
};

class LimiterComments : public ::testing::TestWithParam<CommentCase> {};

// A comment ends at the first "-->" or "--!>" (or at once for "<!-->" and "<!--->"); the
// nesting after it is then bounded, while inside an unended comment nothing is markup.
TEST_P(LimiterComments, EndAtTheFirstTerminator) {
  std::string html = std::string(GetParam().comment) + repeat("<div>", 300) + "x";
  std::string limited = detail::limit_markup(html);
  // With 300 tags and a limit of 256, a comment that ends lets 256 through and 44 are cut. Inside
  // an open comment the tags are plain text and the whole 300 must come back.
  EXPECT_EQ(count_of(limited, "<div>"), GetParam().ends ? 256u : 300u) << GetParam().comment;
}

// The rows that do not end lack one part of a terminator: a blank stands between the dashes and
// ">", there is one dash before "!>", or "--!" is followed by the next tag and not by ">".
INSTANTIATE_TEST_SUITE_P(Table, LimiterComments,
                         ::testing::Values(CommentCase{"<!--a-->", true}, CommentCase{"<!--a--!>", true},
                                           CommentCase{"<!--a--->", true}, CommentCase{"<!---->", true},
                                           CommentCase{"<!-->", true}, CommentCase{"<!--->", true},
                                           CommentCase{"<!--a-- -->", true}, CommentCase{"<!--a-- >", false},
                                           CommentCase{"<!--a-!>", false}, CommentCase{"<!--a--!", false},
                                           CommentCase{"<!--a", false}));

TEST(SanitizeLimits, AttributesOfATagCutOffByTheEndAreCut) {
  // The parser drops such a tag but compares each of its attributes with the earlier ones first.
  std::string html = "<p>x</p><p";
  // No ">" follows, so the tag is still open when the input ends; the limit has to work while
  // attributes are read and not when the tag is closed.
  for (int i = 0; i < 300; ++i) html += " a" + std::to_string(i) + "=1";
  std::string limited = detail::limit_markup(html);
  // The leading blank and the "=1" make the search match the whole attribute and not a part of
  // another one.
  EXPECT_NE(limited.find(" a255=1"), std::string::npos);
  EXPECT_EQ(limited.find(" a256=1"), std::string::npos);
  EXPECT_EQ(sanitize_html_keep_style(html), "<p>x</p>");
}

TEST(SanitizeLimits, DeepNestingCutByTheBoundTakesOneParse) {
  // The bound counts the sections and rows the parser adds, so what it lets through is no deeper
  // than its limit, and the output is already a fixed point.
  for (const char* open : {"<div>", "<span>", "<blockquote>", "<ul><li>", "<table><tr><td>", "<table><td>",
                           "<table><tbody><tr><td>", "<table><td>x<td><table><tr>", "<p><b><i><u>", "<svg>"}) {
    // No end tags are written, so the depth comes from the start tags and from what the parser
    // adds around them.
    std::string html = repeat(open, 3000) + "jadro";
    std::string out = sanitize_html_keep_style(html);
    // A bound that let through more depth than the parser's tree may have would change the output
    // on the next pass and raise this count.
    EXPECT_EQ(detail::parses_needed(html, false), 1) << open;
    EXPECT_EQ(sanitize_html_keep_style(out), out) << open;
    EXPECT_NE(out.find("jadro"), std::string::npos) << open;
  }
}
