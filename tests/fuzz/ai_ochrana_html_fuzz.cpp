// libFuzzer target: the AI input guard and the spam score over arbitrary mail HTML.
// Properties: the text the model may see is valid UTF-8, trimmed, without three line feeds in a
// row; the findings are at most one comment finding followed by at most one hidden-text
// finding, with samples of at most 120 characters plus "…" and without invisible characters;
// the hand-written tag scanner and text steps give exactly what their patterns give; the
// instruction samples are few and short; the spam score is never negative and has at most one
// reason per rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/pattern.hpp"
#include "pelinar/core/spam.hpp"
#include "pelinar/core/unicode_text.hpp"

using namespace pelinar::core;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool short_sample(std::string_view s) {
  const std::size_t n = unicode::char_count(s);
  if (n <= 120) return true;
  return n == 121 && s.ends_with("…");
}

bool no_invisible(std::string_view s) { return remove_invisible_chars(s).second == 0; }

// The conversion's steps as patterns, for inputs without entities.
std::string text_by_patterns(std::string_view in) {
  static const Pattern block(R"re((?i)<\s*(br|/p|/div|/li|/tr|/h[1-6]|/blockquote|/table|hr)\b[^>]*>)re");
  static const Pattern tag(R"re((?s)<[^>]*>)re");
  static const Pattern blanks(R"re([ \t\r\f\u{a0}]+)re");
  static const Pattern around(R"re( ?\n ?)re");
  static const Pattern many(R"re(\n{3,})re");
  std::string t = block.replace_all(in, "\n");
  t = tag.replace_all(t, " ");
  t = blanks.replace_all(t, " ");
  t = around.replace_all(t, "\n");
  t = many.replace_all(t, "\n\n");
  return std::string(unicode::trim(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string valid = unicode::to_valid_utf8(in);

  // What the model may see.
  const AiCistyText cleaned = clean_html_for_ai(in);
  check(unicode::is_valid_utf8(cleaned.text));
  check(unicode::trim(cleaned.text) == cleaned.text);
  check(cleaned.text.find("\n\n\n") == std::string::npos);
  check(cleaned.nalezy.size() <= 2);
  for (std::size_t i = 0; i < cleaned.nalezy.size(); ++i) {
    const auto& n = cleaned.nalezy[i];
    check(n.druh == "html_komentar" || n.druh == "skryty_text");
    if (i == 1) check(n.druh == "skryty_text" && cleaned.nalezy[0].druh == "html_komentar");
    check(short_sample(n.ukazka) && no_invisible(n.ukazka) && unicode::is_valid_utf8(n.ukazka));
  }

  // The tag scanner is its pattern.
  static const Pattern tag(R"re((?s)<(/?)([a-zA-Z][a-zA-Z0-9]*)\b[^>]*?(/?)>)re");
  std::size_t pos = 0;
  for (const auto& m : tag.find_all(valid, 2000)) {
    auto t = next_html_tag(valid, pos);
    check(t && t->begin == m.begin && t->end == m.end && t->end_tag == (m.group(1) == "/") &&
          t->name == m.group(2) && t->self_closing == (m.group(3) == "/"));
    pos = t->end;
  }

  // The text steps are their patterns (entities aside).
  if (valid.find('&') == std::string::npos) check(html_to_text_for_ai(valid) == text_by_patterns(valid));

  // Instruction-like phrases: at most 5 from one pattern and one from each of the 30 others.
  const auto samples = find_instruction_patterns(in);
  check(samples.size() <= 35);
  for (const auto& s : samples) check(short_sample(s) && unicode::is_valid_utf8(s));

  // Invisible characters go in one pass.
  const auto [visible, removed] = remove_invisible_chars(in);
  check(remove_invisible_chars(visible).second == 0);
  check(removed <= size);

  // The spam score over the same bytes as HTML, subject and attachment name.
  SpamInput spam;
  spam.html = std::string(in);
  spam.subject = std::string(in.substr(0, 200));
  spam.attachment_names = {std::string(in.substr(0, 80))};
  spam.known = size % 2 == 1;
  const SpamVerdict v = score_spam(spam, 5);
  check(v.skore >= 0 && v.prah == 5 && v.dovody.size() <= 16);
  for (const auto& d : v.dovody) check(unicode::is_valid_utf8(d));
  return 0;
}
