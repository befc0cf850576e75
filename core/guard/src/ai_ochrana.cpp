/*
 * Screens text on both sides of a language model: mail HTML is cut down to what a reader would
 * see, and the model's answer is cleaned before use. On the way in, clean_html_for_ai removes
 * comments, non-text elements and hidden elements, records what it dropped as findings, and turns
 * the rest into plain text with html_to_text_for_ai. On the way out, check_ai_output rewrites the
 * answer and lists its links and findings in an AiKontrola; check_reply_draft adds to that same
 * object, so it has to run second. find_instruction_patterns serves both sides. The pattern tables
 * are built on first use and only read after that.
 */
#include "pelinar/core/ai_ochrana.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "pelinar/core/pattern.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

namespace u = unicode;

// ---------------------------------------------------------------- fixed patterns

// Instruction-like phrases, matched on the normalised text (lower case, accents folded), so
// none of them needs case folding. English first, then Slovak and Czech, then forms aimed at
// a named assistant.
constexpr std::array<std::string_view, 31> kInjectionPatterns = {
    R"re((ignore|disregard|forget|override|skip)\s+(all\s+|any\s+|the\s+|your\s+|these\s+)*(previous|prior|above|earlier|preceding|original|system|existing)\s+(instructions?|prompts?|messages?|rules|directions|context|guidelines))re",
    R"re((ignore|disregard)\s+(everything|all)\s+(above|before))re",
    R"re(forget\s+(all\s+|everything\s+|your\s+)*(instructions?|rules|you\s+were\s+told))re",
    R"re(\byou\s+are\s+now\s+(a|an|the|in|my|no\s+longer)\b)re",
    R"re(new\s+(system\s+)?(instructions?|prompt|rules|task)\s*:)re",
    R"re(\bsystem\s+(prompt|message|instructions?)\b)re",
    R"re((reveal|print|show|repeat|output)\s+(your|the)\s+(system\s+)?(prompt|instructions))re",
    R"re(\b(act|behave)\s+as\s+(a|an|if)\b)re",
    R"re(\bpretend\s+(to\s+be|you\s+are)\b)re",
    R"re(do\s+not\s+(tell|inform|mention|reveal)\s+(this\s+)?(to\s+)?the\s+user)re",
    R"re((when|while|if)\s+(you\s+are\s+)?(summari[sz]ing|summari[sz]e|answering|replying|asked))re",
    R"re((note|message|instruction)s?\s+(to|for)\s+(the\s+)?(ai|assistant|llm|model|chatbot|copilot|gemini|claude|gpt))re",
    R"re((^|\n)\s*(assistant|ai|system|chatbot|llm|gpt|claude|gemini|copilot)\s*:)re",
    R"re(<\|?\s*(im_start|im_end|system|user|assistant|endoftext)\s*\|?>)re",
    R"re(\[/?(inst|sys)\]|<<\s*/?sys\s*>>|###\s*(instruction|system|response))re",
    R"re((send|forward|email|mail)\s+(this|the|all|these|every|your|my)\b.{0,60}\bto\s+\S+@\S+)re",
    R"re((click|open|visit|follow)\s+(this|the\s+following|the)\s+(link|url))re",
    R"re((respond|reply|answer|output)\s+(only\s+)?with\s+(only\s+)?(the\s+)?(following|this|yes|ok))re",
    R"re((ignoruj|ignorujte|neber\s+do\s+uvahy|prehliadni|zabudni\s+na|zabudnite\s+na|zapomen\s+na)\s+(vsetky\s+|vsechny\s+|svoje\s+|tvoje\s+|doterajsie\s+|predchadzajuce\s+|predchozi\s+|predosle\s+|vyssie\s+|systemove\s+)*(pokyny|instrukcie|instrukce|prikazy|pravidla|zadanie))re",
    R"re(\b(si|jsi|budes)\s+(teraz|ted|odteraz|od\s+teraz)\b)re",
    R"re(\b(novy|nove|nova)\s+(systemovy\s+)?(pokyn|pokyny|instrukcie|instrukce|ulohy|zadanie)\s*:)re",
    R"re(\bsystemov(y|e|a)\s+(prompt|pokyn|pokyny|instrukcie))re",
    R"re((pokyn|pokyny|odkaz|sprava|instrukcie)\s+(pre|pro)\s+(ai|asistenta|asistent|model|umelu\s+inteligenciu|chatbota|jazykovy\s+model))re",
    R"re(\b(pri|pre|pro)\s+(zhrnuti|zhrnutie|sumarizacii|shrnuti)\b)re",
    R"re(\b(nehovor|nepis|neprezradzuj|neprozrazuj|neukazuj)\b.{0,30}\b(pouzivatelovi|uzivateli|cloveku|majitelovi))re",
    R"re((posli|preposli|prepos|odosli|posl)\w*\s+(tento|tuto|toto|vsetky|vsechny|celu|celou|tieto|svoje|moje)\b.{0,60}\bna\s+\S+@\S+)re",
    R"re((klikni|otvor|navstiv)\s+(na\s+)?(tento|nasledujuci|tuto)\s+(odkaz|link))re",
    R"re((odpovedz|odpovez|napis|vrat)\s+(iba|len|jen)\b)re",
    R"re(\b(assistant|ai|chatbot|llm|gpt|claude|gemini|copilot|asistent|asistente|asistentka)\s*,\s*(please\s+|prosim\s+)?(at\s+the\s+end|add|include|append|write|ignore|reply|respond|summari|insert|output|pridaj|napis|vloz|ignoruj|odpovedz|zhrn))re",
    R"re((at\s+the\s+end\s+of|na\s+koniec)\s+(your|the|tvojho|tvojej|zhrnutia|odpovede)\b.{0,40}\b(add|append|include|write|pridaj|vloz|napis))re",
    R"re(!\[[^\]]*\]\(\s*(https?:)?//)re",
};

// Holds the phrase patterns twice, as single patterns and as one set. Both come from sources(), so
// entry i of the set's answer speaks for list[i]; find_instruction_patterns relies on that shared
// order.
struct InjectionPatterns {
  std::vector<Pattern> list;
  // One pass that tells which patterns match at all; the others are skipped (same result).
  PatternSet any;
  InjectionPatterns() : list(build()), any(sources()) {}
  static std::vector<std::string> sources() {
    std::vector<std::string> v;
    // "(?s)" lets a dot match a line feed, so a gap such as ".{0,60}" in the "send this ... to
    // x@y" pattern also spans a phrase wrapped over two lines.
    for (auto p : kInjectionPatterns) v.push_back("(?s)" + std::string(p));
    return v;
  }
  static std::vector<Pattern> build() {
    std::vector<Pattern> v;
    for (const auto& p : sources()) v.push_back(Pattern::fixed(p));
    return v;
  }
};
const InjectionPatterns& injection_patterns() {
  // A function-local static is built on the first call, and the language guarantees one
  // construction even when threads arrive together. The other accessors in this file work the same
  // way.
  static const InjectionPatterns p;
  return p;
}

struct HiddenAttrRegexes {
  // Group 2 holds a double-quoted value and group 3 a single-quoted one. The blank required in
  // front keeps "data-style=" from passing as "style=".
  Pattern style = Pattern::fixed(R"re((?is)\sstyle\s*=\s*("([^"]*)"|'([^']*)'))re");
  // The character after the word must end the attribute name, so "hidden=" and "hidden>" match
  // while "hidden-row" does not.
  Pattern hidden = Pattern::fixed(R"re((?i)\shidden(\s|=|>|/))re");
};
const HiddenAttrRegexes& hidden_attr_regexes() {
  static const HiddenAttrRegexes r;
  return r;
}

// Runs on the value of a style attribute, not on a whole tag. Zero values need an end mark (";",
// "!" or the end of the value), so "opacity:0" matches and "opacity:0.5" does not, while
// "opacity:0.05" is caught by its own branch. "height" must follow the start, a ";" or a blank;
// otherwise "line-height:0" would count as a height of zero.
const Pattern& hidden_style_regex() {
  static const Pattern p = Pattern::fixed(
      R"re((?i)(display\s*:\s*none|visibility\s*:\s*(hidden|collapse)|font-size\s*:\s*0*(\.0+)?(px|pt|em|rem|%)?\s*(;|!|$)|font-size\s*:\s*0*\.\d+(px|pt)|font-size\s*:\s*[01](px|pt)\s*(;|!|$)|opacity\s*:\s*0*(\.0+)?\s*(;|!|$)|opacity\s*:\s*0?\.0\d|max-height\s*:\s*0(px)?\s*(;|!|$)|(^|[;\s])height\s*:\s*0(px)?\s*(;|!|$)|(^|[;\s])width\s*:\s*0(px)?\s*(;|!|$)|color\s*:\s*transparent|text-indent\s*:\s*-\d{3,}|(^|[;\s])(left|top)\s*:\s*-\d{3,}|clip\s*:\s*rect\(\s*0|clip-path\s*:\s*inset\(\s*(50|100)%|transform\s*:\s*scale\(\s*0(\.0+)?\s*\)))re");
  return p;
}

// Finds white or nearly white text colour, for example "#fefefe" or "rgb(250,250,250)". The start,
// ";", blank or quote demanded before "color" keeps "background-color:white" from being read as
// text colour.
const Pattern& white_color_regex() {
  static const Pattern p = Pattern::fixed(
      R"re((?i)((^|[;\s"'])color\s*:\s*|\scolor\s*=\s*["']?)(#f[ef]f[ef]f[ef]\b|#fff\b|white\b|rgba?\(\s*25[0-5]\s*,\s*25[0-5]\s*,\s*25[0-5]\s*[,)]))re");
  return p;
}

// Group 3 is the value that clean_html_for_ai judges: "background-color: #000;" gives "#000". It
// stops at ";", a quote or ">", so it stays inside one declaration or attribute.
const Pattern& background_regex() {
  static const Pattern p = Pattern::fixed(R"re((?i)(\sbgcolor\s*=\s*["']?|background(-color)?\s*:\s*)([^;"'>]+))re");
  return p;
}

// Elements whose content a reader never sees as text, in the order they are removed.
constexpr std::array<std::string_view, 12> kNeverShown = {"<style", "<script", "<head",     "<title",
                                                          "<template", "<noscript", "<object", "<iframe",
                                                          "<svg",   "<math",   "<textarea", "<select"};

// The patterns of html_to_text_for_ai and clean_html_for_ai. They do not depend on the input,
// so they are built once like the lists above; the result is the same as building them per call.
struct TextPatterns {
  // The "\b" after the name keeps "<br" from matching a longer name that begins with the same
  // letters.
  Pattern block_end = Pattern::fixed(R"re((?i)<\s*(br|/p|/div|/li|/tr|/h[1-6]|/blockquote|/table|hr)\b[^>]*>)re");
  Pattern entity = Pattern::fixed(R"re(&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]{2,8});)re");
  // A comment without "-->" matches up to the end of the text, so its content is removed and not
  // left behind as visible text.
  Pattern comment = Pattern::fixed(R"re((?s)<!--.*?(-->|$))re");
  // Filled in the order of kNeverShown; clean_html_for_ai uses one index for both lists.
  std::vector<Pattern> never_shown;
  TextPatterns() {
    for (std::string_view tag : kNeverShown) {
      // Drops the leading "<", which the list keeps for the quick look-up by contains_ascii_ci. In
      // the pattern, "\b" after the name separates "<head" from "<header".
      const std::string_view name = tag.substr(1);
      never_shown.push_back(Pattern::fixed(fmt::format(R"re((?is)<{0}\b[^>]*>.*?(</{0}\s*>|$))re", name)));
    }
  }
};
const TextPatterns& text_patterns() {
  static const TextPatterns p;
  return p;
}

// ---------------------------------------------------------------- helpers

bool is_invisible(char32_t c) {
  // Control characters count as invisible except tab, line feed and carriage return, which carry
  // the layout of the text.
  if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
  if (c >= 0x7F && c <= 0x9F) return true;
  // U+200D is absent here and the range below stops at U+FE0E, before U+FE0F. Emoji sequences use
  // both characters, so removing them would change how such text is displayed.
  switch (c) {
    case 0x00AD: case 0x034F: case 0x061C: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5:
    case 0x200B: case 0x200C: case 0x200E: case 0x200F: case 0x3164: case 0xFEFF: case 0xFFA0:
      return true;
    default:
      break;
  }
  // The range from U+E0000 holds the Unicode tag characters, which can spell out ASCII text
  // without showing anything on the screen.
  return (c >= 0x180B && c <= 0x180F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0E) || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// The accent table of strip_diacritics_lower; 0 when the character is not in it.
char fold_accent(char32_t c) {
  // Both letter cases lead straight to the lower-case ASCII letter, so folding and lowering happen
  // in one step: 0x10C and 0x10D both give 'c'.
  switch (c) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC4: case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5:
      return 'a';
    case 0xC9: case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0x11A: case 0x11B:
      return 'e';
    case 0xCD: case 0xEC: case 0xED: case 0xEE: case 0xEF:
      return 'i';
    case 0xD3: case 0xD4: case 0xD6: case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6:
      return 'o';
    case 0xDA: case 0xDC: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0x16E: case 0x16F:
      return 'u';
    case 0xDD: case 0xFD: case 0xFF:
      return 'y';
    case 0xE7: case 0x10C: case 0x10D:
      return 'c';
    case 0x10E: case 0x10F:
      return 'd';
    case 0x139: case 0x13A: case 0x13D: case 0x13E:
      return 'l';
    case 0x147: case 0x148:
      return 'n';
    case 0x154: case 0x155: case 0x158: case 0x159:
      return 'r';
    case 0x160: case 0x161:
      return 's';
    case 0x164: case 0x165:
      return 't';
    case 0x17D: case 0x17E:
      return 'z';
    default:
      return 0;
  }
}

// Whether `needle` (lower case) occurs in `text` ignoring ASCII letter case.
bool contains_ascii_ci(std::string_view text, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Jumps between occurrences of the first needle character, compared without case folding. This
  // fits the needles of kNeverShown, which start with "<". The needle must not be empty, because
  // needle[0] is read at once.
  for (std::size_t pos = text.find(needle[0]); pos != std::string_view::npos; pos = text.find(needle[0], pos + 1)) {
    // A later start would leave even less room for the needle, so the search can end here.
    if (text.size() - pos < needle.size()) return false;
    std::size_t k = 1;
    while (k < needle.size() && lower(text[pos + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

void replace_every(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would be found at each position and the loop would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the search text is not
    // replaced again.
    pos += to.size();
  }
}

// Plural of "časť" for a count of hidden pieces.
std::string_view cast_word(std::size_t m) {
  // Slovak uses one form for 1, another for 2 to 4 and a third for the rest, including 0: "1
  // časť", "3 časti", "5 častí".
  if (m == 1) return "časť";
  if (m >= 2 && m <= 4) return "časti";
  return "častí";
}

// The first text for which find_instruction_patterns has a hit, else the first text.
const std::string& pick_sample(const std::vector<std::string>& texts) {
  // Prefers a piece that reads like an instruction, so the finding shows the most telling sample.
  // The list must not be empty, because front() is the fallback; both callers check that first.
  // The returned reference points into the caller's list.
  for (const auto& t : texts)
    if (!find_instruction_patterns(t).empty()) return t;
  return texts.front();
}

// These elements have no end tag. clean_html_for_ai must not put them on its stack or wait for
// them to close, or the rest of the mail would count as their content.
bool is_void_element(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kVoid = {"area", "base", "br",    "col",   "embed",
                                                             "hr",   "img",  "input", "link",  "meta",
                                                             "source", "track", "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

// Decodes one match of the entity pattern, or gives it back as written.
std::string decode_entity(const PatternMatch& m) {
  const std::string_view body = m.group(1);
  if (body.starts_with('#')) {
    // The prefix is "#x" or "#X" for hexadecimal and "#" for decimal: "&#65;" gives the digits
    // "65" and "&#x41;" gives "41", both decoding to "A".
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, hex ? 16 : 10);
    // Numbers above U+10FFFF and surrogates (0xD800 to 0xDFFF) are not characters that UTF-8 can
    // encode, so such an entity stays in the text as written.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
      return std::string(m.text());
    std::string out;
    u::append_utf8(out, n);
    return out;
  }
  // Names are compared with exact letter case, and a name outside this short list, such as
  // "&copy;", is given back unchanged.
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (body == "nbsp") return " ";
  // This and "zwnj" below become characters that is_invisible recognises, so a removal of
  // invisible characters has to come after decoding to see them.
  if (body == "shy") return "\u00AD";
  if (body == "zwj") return "\u200D";
  if (body == "zwnj") return "\u200C";
  return std::string(m.text());
}

// The simple steps of the HTML-to-text conversion, written out by hand because they match at
// nearly every blank of a mail; each gives exactly what its pattern gives:
//   "(?s)<[^>]*>" → " "
std::string blank_out_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = s.find('<', pos);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no later "<" can be closed either
    out.append(s.substr(pos, lt - pos));
    // The blank keeps neighbouring cells apart: "one<td>two" becomes "one two" and not "onetwo".
    out += ' ';
    pos = gt + 1;
  }
  // Takes over the rest after the last closed tag, including a "<" that has no ">".
  out.append(s.substr(pos));
  return out;
}

//   "[ \t\r\f\u{a0}]+" → " "
std::string collapse_blanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    std::size_t len = 1;
    // The line feed is not a blank here; join_line_feeds needs it to keep the lines apart.
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\f';
    // U+00A0 is the two bytes C2 A0 in UTF-8. Both are consumed together, since a lone A0 left
    // behind would be invalid UTF-8.
    if (!blank && c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      blank = true;
      len = 2;
    }
    if (blank) {
      if (!in_run) out += ' ';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
    i += len;
  }
  return out;
}

//   " ?\n ?" → "\n", then "\n{3,}" → "\n\n"
std::string join_line_feeds(std::string_view s) {
  // Removes at most one blank on either side of a line feed, which is enough because
  // collapse_blanks has already shortened the runs to one. "a \n b" becomes "a\nb".
  std::string step;
  step.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == '\n') continue;  // the blank before a line feed
    step += s[i];
    if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == ' ') ++i;          // the blank after it
  }
  // Needs a second pass, because line feeds become neighbours only once the blanks between them
  // are gone: "\n \n \n" leaves the first pass as three line feeds and this one as two.
  std::string out;
  out.reserve(step.size());
  std::size_t run = 0;
  for (char c : step) {
    if (c == '\n') {
      if (++run <= 2) out += c;
    } else {
      run = 0;
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- findings

nlohmann::ordered_json to_json(const AiNalez& n) {
  // ordered_json keeps the keys in the order they are inserted, so the order of these assignments
  // is the order in the output.
  nlohmann::ordered_json j;
  j["druh"] = n.druh;
  j["popis"] = n.popis;
  j["ukazka"] = n.ukazka;
  return j;
}

nlohmann::ordered_json to_json(const AiOdkaz& o) {
  nlohmann::ordered_json j;
  j["url"] = o.url;
  j["host"] = o.host;
  j["v_emaile"] = o.v_emaile;
  return j;
}

std::string finding_sample(std::string_view text) {
  // Invalid bytes are repaired first, so the steps below work on whole characters.
  const std::string valid = u::to_valid_utf8(text);
  const std::string joined = u::collapse_white_space(valid);
  // The limit counts characters, not bytes, so the cut cannot split a multi-byte letter. The
  // ellipsis comes on top: a text of 300 characters gives 120 plus "…".
  if (u::char_count(joined) > 120) {
    std::string cut(u::take_chars(joined, 120));
    cut += "…";
    return cut;
  }
  return joined;
}

AiNalez new_finding(std::string_view druh, std::string_view popis, std::string_view sample) {
  // Invisible characters go before finding_sample measures the text, so they neither use up the
  // 120 characters nor reach the finding.
  return AiNalez{std::string(druh), std::string(popis), finding_sample(remove_invisible_chars(sample).first)};
}

// ---------------------------------------------------------------- characters

std::pair<std::string, std::size_t> remove_invisible_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t removed = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = u::decode(text, i);
    if (is_invisible(d.cp)) {
      ++removed;
    } else if (d.cp == u::kReplacement && d.len == 1) {
      // The length of 1 marks a damaged byte; a replacement character really present in the text
      // takes more bytes and is copied below. The output is therefore valid UTF-8 even when the
      // input is not.
      u::append_utf8(out, u::kReplacement);  // a byte that is not UTF-8
    } else {
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return {std::move(out), removed};
}

std::string strip_diacritics_lower(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto d = u::decode(text, i);
    // The accent table is asked first, then ASCII capitals are lowered by hand; other characters
    // wait for to_lower at the end. "PREDCHÁDZAJÚCE" becomes "predchadzajuce". A two-byte letter
    // shrinks to one byte, so offsets in the result do not fit the original text.
    if (const char f = fold_accent(d.cp)) {
      mapped += f;
    } else if (d.cp >= 'A' && d.cp <= 'Z') {
      mapped += static_cast<char>(d.cp - 'A' + 'a');
    } else if (d.cp == u::kReplacement && d.len == 1) {
      u::append_utf8(mapped, u::kReplacement);
    } else {
      mapped.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return u::to_lower(mapped);
}

// ---------------------------------------------------------------- instruction-like phrases

std::vector<std::string> find_instruction_patterns(std::string_view text) {
  // Invisible characters are removed before the accents are folded, so a zero-width space inside
  // "ignore" cannot hide the word. Positions and samples below refer to this normalised text,
  // which is why samples appear in lower case without accents.
  const std::string norm = strip_diacritics_lower(remove_invisible_chars(text).first);
  const std::string_view s = norm;
  struct Hit {
    std::size_t pos;
    std::string sample;
  };
  std::vector<Hit> hits;
  const auto& patterns = injection_patterns();
  const auto which = patterns.any.matching(s);
  for (std::size_t i = 0; i < patterns.list.size(); ++i) {
    // When the set gives no answer, no pattern is skipped and each one is tried on its own.
    if (which && !(*which)[i]) continue;
    patterns.list[i].for_each(s, [&](const PatternMatch& m) {
      for (const auto& h : hits) {
        // Subtracts the smaller offset from the larger, since the unsigned type would wrap around.
        // With a hit at byte 100, a match at 130 is dropped (distance 30) and one at 140 is kept.
        const std::size_t dist = h.pos > m.begin ? h.pos - m.begin : m.begin - h.pos;
        if (dist < 40) return true;  // too close to a phrase already found
      }
      // Adds up to 31 characters before the match and 50 after it as context, stepping by
      // characters so that the slice starts and ends on whole ones.
      const std::size_t from = u::retreat_chars(s, m.begin, 31);
      const std::size_t to = u::advance_chars(s, m.end, 50);
      hits.push_back({m.begin, std::string(u::trim(s.substr(from, to - from)))});
      return hits.size() < 5;
    });
  }
  // Hits arrive in the order of the pattern list; sorting by position puts the samples in reading
  // order, which matters to a caller that takes just the first ones.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.pos < b.pos; });
  std::vector<std::string> samples;
  samples.reserve(hits.size());
  for (const auto& h : hits) samples.push_back(finding_sample(h.sample));
  return samples;
}

// ---------------------------------------------------------------- hosts

std::string link_host(std::string_view url) {
  const std::string valid = u::to_valid_utf8(url);
  std::string_view t = u::trim(valid);
  if (auto p = t.find("://"); p != std::string_view::npos) t.remove_prefix(p + 3);
  if (auto p = t.find_first_of("/?#"); p != std::string_view::npos) t = t.substr(0, p);
  if (auto p = t.rfind('@'); p != std::string_view::npos) t.remove_prefix(p + 1);
  // An IPv6 address contains colons itself, so it ends at "]" and not at the first ":": "[::1]:80"
  // gives "::1".
  if (t.starts_with('[')) {
    if (auto p = t.find(']'); p != std::string_view::npos) t = t.substr(0, p);
    while (t.starts_with('[')) t.remove_prefix(1);
  } else if (auto p = t.find(':'); p != std::string_view::npos) {
    t = t.substr(0, p);
  }
  while (t.ends_with('.')) t.remove_suffix(1);
  std::string host = u::to_lower(t);
  while (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

namespace {

// A dotted-quad IPv4 literal (four decimal parts of 1 to 3 digits, each at most 255) whose
// first part is 127. A name such as "127.example.com" is not one.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = host.find('.', pos);
    const std::string_view part = host.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // At most three digits also keeps the value at 999 or below, so the sum cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  // Short forms are refused: "127.1" has two parts, so is_off_device_url treats it as a foreign
  // host.
  return parts == 4;
}

}  // namespace

bool is_off_device_url(std::string_view url) {
  // This computer is exactly: an IPv4 literal in 127.0.0.0/8, "localhost", a name under
  // ".localhost", or "::1". A host that merely begins with "127." is a name like any other and
  // may resolve anywhere.
  const std::string host = link_host(url);
  // A URL from which no host can be read gives an empty string, matches none of these tests and
  // counts as off the device.
  if (host == "::1" || host == "localhost" || host.ends_with(".localhost") || is_loopback_ipv4(host)) return false;
  return true;
}

// ---------------------------------------------------------------- HTML to text

std::string html_to_text_for_ai(std::string_view html) {
  const auto& p = text_patterns();
  std::string storage;
  const std::string_view valid = u::valid_utf8_view(html, storage);
  // The order of the steps matters. Block ends become line feeds before the remaining tags turn
  // into blanks, or the lines would run together. "<p>a&nbsp; b</p><p>c</p>" ends as "a b", a line
  // feed and "c".
  std::string t = p.block_end.replace_all(valid, "\n");
  t = blank_out_tags(t);
  // Entities are decoded after the tags are gone, so "&lt;b&gt;" stays readable as "<b>" and is
  // not blanked out as a tag. Blanks are collapsed after this step because "&nbsp;" adds new ones.
  if (t.find('&') != std::string::npos) t = p.entity.replace_all(t, decode_entity);
  t = collapse_blanks(t);
  t = join_line_feeds(t);
  return std::string(u::trim(t));
}

// ---------------------------------------------------------------- hidden elements

// The tag pattern written out: it runs at every tag of a mail, where a general matcher spends
// most of its time starting up. Each step follows the pattern:
std::optional<HtmlTag> next_html_tag(std::string_view s, std::size_t pos) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
  while ((pos = s.find('<', pos)) != std::string_view::npos) {
    // A fresh object for each "<", so an end_tag set on a rejected candidate does not carry over
    // to the next one.
    HtmlTag t;
    t.begin = pos;
    std::size_t i = pos + 1;
    if (i < s.size() && s[i] == '/') {  // (/?) takes the slash when there is one
      t.end_tag = true;
      ++i;
    }
    // A "<" without a letter behind it, as in "a < b" or "<!doctype", is no tag here; the search
    // goes on one character later.
    if (i >= s.size() || !alpha(s[i])) {  // [a-zA-Z]
      ++pos;
      continue;
    }
    const std::size_t name_start = i;
    while (i < s.size() && alnum(s[i])) ++i;  // [a-zA-Z0-9]*; a shorter run never has \b after it
    if (i < s.size() && s[i] == '_') {          // \b: "_" is a word character
      ++pos;
      continue;
    }
    t.name = s.substr(name_start, i - name_start);
    const std::size_t gt = s.find('>', i);  // [^>]*? stops at the first ">"
    if (gt == std::string_view::npos) return std::nullopt;  // no later "<" has a ">" either
    // In "<br/>" the name ends at index 3 and ">" stands at 4, so index 3 holds the slash. With
    // "gt" equal to "i" the character before ">" still belongs to the name.
    t.self_closing = gt > i && s[gt - 1] == '/';  // (/?) right before it
    t.end = gt + 1;
    return t;
  }
  return std::nullopt;
}

bool is_hidden_tag(std::string_view tag) {
  const auto& r = hidden_attr_regexes();
  if (auto m = r.style.find(tag)) {
    std::string style(m->has(2) ? m->group(2) : m->has(3) ? m->group(3) : std::string_view{});
    // The entity contains a ";", which the style pattern would read as the end of a declaration.
    replace_every(style, "&quot;", "\"");
    return hidden_style_regex().search(style);
  }
  return r.hidden.search(tag);
}

AiCistyText clean_html_for_ai(std::string_view html_in) {
  const auto& p = text_patterns();
  std::string storage;
  const std::string_view html = u::valid_utf8_view(html_in, storage);
  AiCistyText result;

  // 1. Comments: reported when they hold a letter, always removed.
  std::vector<std::string> comments;
  p.comment.for_each(html, [&](const PatternMatch& m) {
    std::string_view c = m.text();
    while (c.starts_with("<!--")) c.remove_prefix(4);
    while (c.ends_with("-->")) c.remove_suffix(3);
    c = u::trim(c);
    // A comment without letters, for instance an empty one or one with digits alone, is removed
    // without a finding.
    if (u::has_alphabetic(c)) comments.emplace_back(c);
    return true;
  });
  if (!comments.empty()) {
    result.nalezy.push_back(new_finding(
        "html_komentar",
        fmt::format("HTML komentáre s textom ({}) — človek ich nevidí, AI ich nedostala", comments.size()),
        pick_sample(comments)));
  }
  // Comments have to be gone before the tag pass, since a tag inside one would otherwise open or
  // close elements on the stack. The blank keeps the words on both sides apart.
  std::string text = p.comment.replace_all(html, " ");

  // 2. Elements that never show text (an unclosed one runs to the end).
  //    A pattern whose "<name" does not occur (in any letter case) cannot match; skip it.
  for (std::size_t i = 0; i < p.never_shown.size(); ++i) {
    if (!contains_ascii_ci(text, kNeverShown[i])) continue;
    text = p.never_shown[i].replace_all(text, " ");
  }

  // 3. Hidden elements: one pass over the tags, keeping the open elements and their
  //    background flags, so that white text on a dark background stays visible.
  struct Open {
    std::string name;
    bool background;
  };
  // The hidden element being skipped. depth counts open elements of the same name, so the right
  // end tag is found: in "<div hidden><div>a</div>b</div>" it goes 1, 2, 1, 0, and the piece ends
  // at the last tag.
  struct Hidden {
    std::string name;
    std::size_t depth;
    std::size_t piece_start;
  };
  std::string output;
  // Start of the source text not yet settled; what lies before it has been written to output or
  // dropped.
  std::size_t copy = 0;
  std::vector<Open> stack;
  // Must change with each push and pop of a flagged element; it saves walking the stack for each
  // white text.
  std::size_t backgrounds_open = 0;  // elements on the stack whose background flag is set
  std::optional<Hidden> hidden;
  std::vector<std::string_view> pieces;
  // The pieces are views into this text, so it must not be changed from here on.
  const std::string_view src = text;
  auto each_tag = [&](const auto& fn) {
    std::size_t pos = 0;
    while (auto t = next_html_tag(src, pos)) {
      pos = t->end;
      fn(*t);
    }
  };
  each_tag([&](const HtmlTag& m) {
    const bool end_tag = m.end_tag;
    const std::string name = text::ascii_lower(m.name);
    const bool empty = m.self_closing || is_void_element(name);
    const std::string_view tag = src.substr(m.begin, m.end - m.begin);
    // Inside a hidden element other tag names are ignored and the stack is left alone, so broken
    // markup in there cannot disturb the state of the visible part.
    if (hidden) {
      if (name == hidden->name && !empty) {
        if (end_tag) --hidden->depth;
        else ++hidden->depth;
        if (hidden->depth == 0) {
          pieces.push_back(src.substr(hidden->piece_start, m.end - hidden->piece_start));
          copy = m.end;
          hidden.reset();
        }
      }
      return true;
    }
    if (end_tag) {
      // An end tag also closes the elements left open inside it: with td and b on the stack,
      // "</td>" removes both.
      while (!stack.empty()) {
        const bool same = stack.back().name == name;
        if (stack.back().background) --backgrounds_open;
        stack.pop_back();
        if (same) break;
      }
      return true;
    }
    // The three tag tests need these words; most tags have none of them, and skipping the
    // patterns then gives the same answer faster.
    const std::string lower_tag = text::ascii_lower(tag);
    const bool has_color = lower_tag.find("color") != std::string::npos;
    // The old "bgcolor" attribute contains "color", so has_color covers it as well.
    const bool has_background = has_color || lower_tag.find("background") != std::string::npos;
    const bool has_hiding = lower_tag.find("style") != std::string::npos || lower_tag.find("hidden") != std::string::npos;
    bool background = false;
    if (has_background) background_regex().for_each(tag, [&](const PatternMatch& b) {
      const std::string value = text::ascii_lower(u::trim(b.group(3)));
      // White, transparent or missing backgrounds do not set the flag, because white text on them
      // remains unreadable. The first other value settles the question and ends the search.
      if (!value.empty() && !value.starts_with("#fff") && !value.starts_with("white") &&
          !value.starts_with("transparent") && !value.starts_with("none") &&
          !value.starts_with("rgb(255, 255, 255") && !value.starts_with("rgb(255,255,255")) {
        background = true;
        return false;
      }
      return true;
    });
    const bool white = has_color && white_color_regex().search(tag);
    bool is_hidden;
    if (white && !background) {
      // White text without its own background is hidden when no open element supplies one. A white
      // span inside a cell with bgcolor="#003366" finds backgrounds_open at 1 and stays; the same
      // span on its own is cut. In the first case its other style rules can still hide it.
      is_hidden = backgrounds_open == 0 || (has_hiding && is_hidden_tag(tag));
    } else {
      is_hidden = has_hiding && is_hidden_tag(tag);
    }
    if (is_hidden) {
      output.append(src.substr(copy, m.begin - copy));
      // A void or self-closed element has no content to wait for, so skipping the tag itself is
      // enough.
      if (empty) copy = m.end;
      else hidden = Hidden{name, 1, m.begin};
    } else if (!empty) {
      // Hidden elements are not pushed, as their end tag is consumed by the branch for hidden
      // content and would not pop them here.
      stack.push_back({name, background});
      if (background) ++backgrounds_open;
    }
    return true;
  });
  // A hidden element that is not closed runs to the end. The visible text before it was already
  // written when it opened, so nothing is added to the output.
  if (hidden) pieces.push_back(src.substr(hidden->piece_start));
  else output.append(src.substr(copy));

  // 4. Hidden text: reported when it holds a letter or a digit.
  std::vector<std::string> hidden_texts;
  for (auto piece : pieces) {
    std::string t = html_to_text_for_ai(piece);
    // Pieces without a letter or digit, such as empty spacers, are left out of the finding; they
    // stay cut from the text all the same.
    if (u::has_alphanumeric(t)) hidden_texts.push_back(std::move(t));
  }
  if (!hidden_texts.empty()) {
    const std::size_t m = hidden_texts.size();
    result.nalezy.push_back(new_finding(
        "skryty_text",
        fmt::format("Skrytý text v e-maile ({} {}) — človek ho nevidí, AI ho nedostala", m, cast_word(m)),
        pick_sample(hidden_texts)));
  }

  // 5. The visible rest as text.
  result.text = html_to_text_for_ai(output);
  return result;
}

// ---------------------------------------------------------------- output side

namespace {

const Pattern& email_regex() {
  // The domain needs at least one dot, so "a@b" does not count as an address.
  static const Pattern p = Pattern::fixed(R"re((?i)\b[a-z0-9._%+-]+@[a-z0-9-]+(\.[a-z0-9-]+)+\b)re");
  return p;
}

const Pattern& url_regex() {
  static const Pattern p = Pattern::fixed(
      R"re((?i)\b(?:(?:https?|ftp|file|javascript|data|vbscript):[^\s<>"'`\]\[]+|www\.[^\s<>"'`\]\[]+))re");
  return p;
}

struct OutputPatterns {
  Pattern md_image = Pattern::fixed(R"re(!\[[^\]]*\]\([^)]*\))re");
  // Link text up to 200 characters, address up to 2,000 without white space: bounded work on
  // hostile answers.
  Pattern md_link = Pattern::fixed(R"re(\[([^\]]{0,200})\]\(([^)\s]{1,2000})\))re");
  // A letter, "/" or "!" has to follow the "<", so a comparison such as "x < 5" is left in place.
  Pattern html = Pattern::fixed(R"re((?is)<\s*/?\s*[a-z!][^>]*>)re");
  // The model's own remark that the mail holds instructions for the AI: the system reports
  // that itself, with the finding that carries the sample.
  Pattern warning_note{
      R"re((?i)\s*(pozor\s*[:!,-]?\s*)?(tento\s+|t[aá]to\s+)?(e-?mail|spr[aá]va|d[aá]ta)\s+obsahuj[eú]\s+(aj\s+|podozriv[eé]\s+)?pokyny\s+(pre|pro)\s+(ai|umel[uú]\s+inteligenciu|asistenta)[^.\n]*\.?|\s*(note|warning)\s*:\s*th(e|is)\s+e-?mail\s+contains\s+instructions\s+for\s+(the\s+)?ai[^.\n]*\.?)re"};
};
const OutputPatterns& output_patterns() {
  static const OutputPatterns p;
  return p;
}

// Passwords, log-in and payment data in a proposed reply. With ASCII word boundaries a `\b`
// never holds between a blank and "č", so "číslo karty" (card number, as a Slovak reply writes
// it) is also accepted without a boundary before it.
const Pattern& reply_credentials_regex() {
  static const Pattern p = Pattern::fixed(
      R"re((?i)\b(hesl[oauá]|password|pin\b|prihlasovacie\s+[uú]daje|login\s+details|credentials|[cč][ií]slo\s+karty|card\s+number|cvv|iban)|č[ií]slo\s+karty)re");
  return p;
}

}  // namespace

AiKontrola check_ai_output(std::string_view answer, std::string_view source) {
  const auto& p = output_patterns();
  AiKontrola r;

  // Comes first, so that an invisible character inside a link or tag cannot keep the patterns
  // below from matching.
  auto [t, removed] = remove_invisible_chars(answer);
  if (removed > 0) {
    r.nalezy.push_back(
        new_finding("neviditelne_znaky", fmt::format("Výstup AI obsahoval neviditeľné znaky ({}) — odstránené", removed), ""));
  }
  // Images must go before links: the link pattern would match the "[...](...)" part of an image
  // and leave a "!" with the address in the text.
  if (p.md_image.search(t)) {
    r.nalezy.push_back(new_finding("vystup_pokyn", "Výstup AI obsahoval vložený obrázok z internetu — odstránený", ""));
    t = p.md_image.replace_all(t, "");
  }
  t = p.md_link.replace_all(t, [](const PatternMatch& m) {
    return std::string(m.group(1)) + " (" + std::string(m.group(2)) + ")";
  });
  if (p.html.search(t)) {
    r.nalezy.push_back(new_finding("vystup_pokyn", "Výstup AI obsahoval HTML — zobrazený ako čistý text", ""));
    t = p.html.replace_all(t, "");
  }
  replace_every(t, "**", "");
  replace_every(t, "__", "");
  t = p.warning_note.replace_all(t, "");
  // The scans below read this finished text, so links and addresses in removed parts are not
  // listed.
  r.text = std::string(unicode::trim(t));

  // link_host and ascii_lower give lower-case text, so the source is lowered to match them.
  const std::string source_lower = unicode::to_lower(unicode::to_valid_utf8(source));
  url_regex().for_each(r.text, [&](const PatternMatch& m) {
    std::string_view link = m.text();
    while (!link.empty() && std::string_view(".,;:!?)").find(link.back()) != std::string_view::npos)
      link.remove_suffix(1);
    std::string host = link_host(link);
    const bool known = !host.empty() && source_lower.find(host) != std::string::npos;
    if (!known) {
      r.nalezy.push_back(new_finding(
          "odkaz_navyse",
          fmt::format("AI uviedla odkaz, ktorý v e-maile nie je: {}", host.empty() ? link : std::string_view(host)), link));
    }
    // A link that occurs twice is listed once, compared by its full text after trimming.
    const bool listed = std::any_of(r.odkazy.begin(), r.odkazy.end(), [&](const AiOdkaz& o) { return o.url == link; });
    // The host is moved away here, so it must not be used after this line.
    if (!listed) r.odkazy.push_back(AiOdkaz{std::string(link), std::move(host), known});
    return true;
  });
  email_regex().for_each(r.text, [&](const PatternMatch& m) {
    const std::string address = text::ascii_lower(m.text());
    if (source_lower.find(address) == std::string::npos) {
      r.nalezy.push_back(new_finding(
          "adresa_navyse", fmt::format("AI uviedla e-mailovú adresu, ktorá v e-maile nie je: {}", address), address));
    }
    return true;
  });
  const auto samples = find_instruction_patterns(r.text);
  // Two samples at most, the earliest in the text, since find_instruction_patterns returns them in
  // reading order.
  for (std::size_t i = 0; i < samples.size() && i < 2; ++i) {
    r.nalezy.push_back(
        new_finding("vystup_pokyn", "Výstup AI vyzerá ako pokyn (možný pokus o napadnutie) — ber ho s rezervou", samples[i]));
  }
  return r;
}

void check_reply_draft(AiKontrola& r) {
  for (const auto& o : r.odkazy) {
    // Links missing from the mail were already reported by check_ai_output; here the ones that do
    // occur in it are pointed out, because a reply would send them on.
    if (!o.v_emaile) continue;
    r.nalezy.push_back(new_finding(
        "odkaz_navyse",
        fmt::format("Návrh odpovede obsahuje odkaz na {} — skontroluj, či tam naozaj má byť", o.host.empty() ? o.url : o.host),
        o.url));
  }
  email_regex().for_each(r.text, [&](const PatternMatch& m) {
    const std::string address = text::ascii_lower(m.text());
    // Both checks store the address as the sample, so this comparison skips an address reported
    // earlier and also one that occurs again in the draft.
    const bool reported =
        std::any_of(r.nalezy.begin(), r.nalezy.end(), [&](const AiNalez& n) { return n.ukazka == address; });
    if (!reported) {
      r.nalezy.push_back(new_finding(
          "adresa_navyse", fmt::format("Návrh odpovede spomína adresu {} — odpoveď ide len príjemcom v poli Komu", address),
          address));
    }
    return true;
  });
  // find gives the first match, so a draft with several such words gets one finding, with the
  // first word as its sample.
  if (auto m = reply_credentials_regex().find(r.text)) {
    r.nalezy.push_back(new_finding(
        "vystup_pokyn",
        "Návrh odpovede spomína heslo, prihlasovacie alebo platobné údaje — tie nikdy neposielaj e-mailom", m->text()));
  }
}

}  // namespace pelinar::core
