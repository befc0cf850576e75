// Long runs of text are held out of the parse and written back by the serializer: the output must
// be byte for byte the one a parse of every character gives, wherever a run stands, and a run the
// parser does not read as text must send the input through a parse of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "pelinar/core/sanitize.hpp"

using namespace pelinar::core;
namespace detail = pelinar::core::sanitize_detail;

namespace {

struct HeldCase {
  const char* name;
  std::string html;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

std::string with_nul(std::string_view before, std::string_view after) {
  return std::string(before) + '\0' + std::string(after);
}

// Tags beyond the depth limit are cut out of the text; here the cut joins a reference to plane 15.
std::string cut_joins_a_reference() {
  std::string html;
  for (int i = 0; i < 300; ++i) html += "<div>";
  return html + "&#xF<div>0000; slová vo veľkej hĺbke sú dlhé";
}

std::string many_paragraphs(int n) {
  std::string html;
  for (int i = 0; i < n; ++i) html += "<p>odsek číslo " + std::to_string(i) + " má dosť dlhý text</p>";
  return html;
}

}  // namespace

class SanitizeHeldText : public ::testing::TestWithParam<HeldCase> {};

TEST_P(SanitizeHeldText, SameBytesAsReadingEveryCharacter) {
  const HeldCase& c = GetParam();
  EXPECT_EQ(sanitize_html_keep_style(c.html), detail::sanitize_reading_all_text(c.html, false)) << c.name;
  EXPECT_EQ(sanitize_signature_html(c.html), detail::sanitize_reading_all_text(c.html, true)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeHeldText,
    ::testing::Values(
        // Character references read the letters and digits after '&', whatever follows.
        HeldCase{"named reference", "<p>&lt;img onerror=\"alert(1)\" src=x dosť dlhé&gt;</p>"},
        HeldCase{"reference without semicolon", "<p>&notin tento text je dosť dlhý &amp ďalšie slová tu</p>"},
        HeldCase{"longer name than a reference", "<p>&ampersand a ďalšie slová, ktoré sú dlhé</p>"},
        HeldCase{"numeric references", "<p>&#x41;bcdefghijklmnopqrstuv a &#65;0123456789 číslice ďalej</p>"},
        HeldCase{"reference in an attribute", "<p title=\"&lt;a&gt; dlhý titulok\">text odseku je dosť dlhý</p>"},
        // What the tree builder does with the first character and with whitespace.
        HeldCase{"newline after pre", "<pre>\nprvý riadok textu je dlhý\ndruhý riadok</pre>"},
        HeldCase{"textarea and listing", "<textarea>text v textarea je dosť dlhý</textarea><listing>\nďalší dlhý text</listing>"},
        HeldCase{"text in a table", "<table>slová pred riadkom tabuľky<tr><td>bunka s dlhým textom</td></tr>slová za</table>"},
        HeldCase{"whitespace in a table", "<table> <tr><td>x</td></tr>\n  </table>"},
        HeldCase{"text in the head", "<head>text v hlavičke presunie telo</head><title>názov je tiež dlhý</title>"},
        HeldCase{"before and after the body", "slová pred všetkým ostatným</body>slová za koncom tela</html> a za html"},
        HeldCase{"select", "<select><option>text voľby je dosť dlhý<optgroup label=x>ďalšia skupina</select>"},
        HeldCase{"foreign content", "<svg><text>slová v prvku svg sú dlhé</text><![CDATA[slová v sekcii CDATA]]></svg>"
                                    "<math><mi>slová v mathml</mi></math>"},
        HeldCase{"formatting reconstruction", "<p><b><i>jeden dva tri štyri päť</p>šesť sedem osem deväť desať"},
        HeldCase{"adoption agency", "<b>tučné slová sú dosť dlhé<p>slová odseku sú dlhé</b>slová potom</p>"},
        HeldCase{"nested links", "<a href=x>text odkazu je dosť dlhý<a href=y>druhý odkaz je dlhý</a>"},
        HeldCase{"template", "<template>slová v šablóne sú dlhé</template>slová za šablónou"},
        HeldCase{"noscript", "<noscript>slová v noscript sú dosť dlhé</noscript>"},
        // Raw text and text the tokenizer reads in other states.
        HeldCase{"style and script", "<style>p { color: red; font-size: 12px }</style>slová za štýlom sú dlhé"
                                     "<script>var dlhy_nazov = 1</script>slová za skriptom sú dlhé"},
        HeldCase{"xmp, iframe, plaintext", "<xmp>slová v xmp &amp; ďalej</xmp><iframe>slová v iframe</iframe>"
                                           "<plaintext>slová po plaintext sú dosť dlhé"},
        HeldCase{"comments", "<!-- komentár so slovami -->slová za komentárom<!--> slová po prázdnom komentári"},
        HeldCase{"unclosed comment", "slová pred komentárom sú dlhé <!-- nikdy sa nekončí slová"},
        HeldCase{"bogus comments", "<![CDATA[slová v nepravom komentári]]>slová za ním</ slová v ňom>slová za"},
        HeldCase{"dashes, bangs and brackets", "<p>slová - s -- pomlčkami --> a ! znakmi ]] a ]]> zátvorkami</p>"},
        HeldCase{"less-than that opens no tag", "<p>3 <4 a < 5 slová tu a tam <3 ďalší text</p>"},
        HeldCase{"svg font without attributes", "<svg><font><style>x</style>slová za štýlom v svg</svg>"},
        // Characters the input decoder changes, and line ends.
        HeldCase{"control character", "<p>slová \x01 s riadiacim znakom v strede</p>"},
        HeldCase{"C1 control and noncharacter", "<p>slová s C1 \xC2\x85 znakom \xEF\xBF\xBE a ďalej slová</p>"},
        HeldCase{"byte order marks", "\xEF\xBB\xBFznačka poradia bajtov a slová<p>\xEF\xBB\xBF" "a v odseku tiež</p>"},
        HeldCase{"invalid UTF-8", "<p>slová \xC3 s pokazenou postupnosťou \xE0\x80\x80 a \xED\xA0\x80 ďalej</p>"},
        HeldCase{"NUL", with_nul("<p>slová s nulovým znakom ", " v strede sú dlhé</p>")},
        HeldCase{"CR and CRLF", "<p>prvý riadok je dosť dlhý\r\ndruhý riadok je dosť dlhý\rtretí</p>"},
        HeldCase{"NBSP", "<p>slová&nbsp;a\xC2\xA0pevné medzery sú tu</p>"},
        HeldCase{"leading blanks", "   \n\t slová na samom začiatku vstupu"},
        // Characters of the stand-ins' planes in the input: nothing is held.
        HeldCase{"plane 15 character", "<p>slová a \xF3\xB0\x80\x80 súkromný znak a ďalšie slová</p>"},
        HeldCase{"plane 16 character", "<p>slová a \xF4\x8F\xBF\xBD súkromný znak a ďalšie slová</p>"},
        HeldCase{"references to planes 15 and 16", "<p>&#983040; slová slová slová &#xF0001; a &#x10FFFD; slová</p>"},
        HeldCase{"cut that joins a reference", cut_joins_a_reference()},
        // Runs the parser does not read as text: a frameset drops them.
        HeldCase{"frameset", "<frameset>slová sa zahodia, medzery zostanú</frameset>"},
        HeldCase{"frameset with textarea", "<frameset><textarea><b title=\"</textarea> slová v hodnote atribútu\">"},
        HeldCase{"many runs", many_paragraphs(300)}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(SanitizeHeldText, ARunThatIsNotReadAsTextSendsTheInputThroughASecondParse) {
  // In a frameset the parser drops text but keeps whitespace: the stand-in of a run goes missing,
  // and the input is parsed again with every character.
  for (const char* html : {"<frameset>slová sa zahodia, medzery zostanú</frameset>",
                           "<frameset><textarea><b title=\"</textarea> slová v hodnote atribútu\">"}) {
    EXPECT_EQ(detail::parses_needed(html, false), 2) << html;
    EXPECT_EQ(sanitize_html_keep_style(html), detail::sanitize_reading_all_text(html, false)) << html;
  }
  // Ordinary text takes one parse with its runs held.
  EXPECT_EQ(detail::parses_needed(many_paragraphs(300), false), 1);
}
