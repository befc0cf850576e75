#include "pelinar/core/sanitize.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include <gumbo.h>


namespace pelinar::core {

// ---------------------------------------------------------------- the pre-parse bound

namespace {

constexpr int kTagCount = static_cast<int>(GUMBO_TAG_LAST) + 1;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool iequal_prefix(std::string_view s, std::size_t pos, std::string_view lower_word) {
  if (pos + lower_word.size() > s.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <std::size_t N>
constexpr std::array<bool, kTagCount> tag_set(const GumboTag (&tags)[N]) {
  std::array<bool, kTagCount> set{};
  for (GumboTag t : tags) set[t] = true;
  return set;
}

constexpr GumboTag kVoidTags[] = {GUMBO_TAG_AREA,  GUMBO_TAG_BASE,   GUMBO_TAG_BR,    GUMBO_TAG_COL,
                                  GUMBO_TAG_EMBED, GUMBO_TAG_HR,     GUMBO_TAG_IMG,   GUMBO_TAG_INPUT,
                                  GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK,  GUMBO_TAG_META,  GUMBO_TAG_PARAM,
                                  GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR,   GUMBO_TAG_IMAGE,
                                  GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_FRAME, GUMBO_TAG_MENUITEM,
                                  GUMBO_TAG_ISINDEX};
constexpr auto kVoid = tag_set(kVoidTags);

// Start tags that close an open <p> (in button scope).
constexpr GumboTag kClosesPTags[] = {
    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
    GUMBO_TAG_DETAILS, GUMBO_TAG_DIR, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION,
    GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER, GUMBO_TAG_HGROUP, GUMBO_TAG_MAIN, GUMBO_TAG_MENU,
    GUMBO_TAG_NAV, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,
    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_PRE,
    GUMBO_TAG_LISTING, GUMBO_TAG_FORM, GUMBO_TAG_LI, GUMBO_TAG_DD, GUMBO_TAG_DT, GUMBO_TAG_PLAINTEXT,
    GUMBO_TAG_TABLE, GUMBO_TAG_HR, GUMBO_TAG_XMP};
constexpr auto kClosesP = tag_set(kClosesPTags);

constexpr GumboTag kHeadingTags[] = {GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6};
constexpr auto kHeading = tag_set(kHeadingTags);

constexpr GumboTag kFormattingTags[] = {GUMBO_TAG_A,     GUMBO_TAG_B,      GUMBO_TAG_BIG,    GUMBO_TAG_CODE,
                                        GUMBO_TAG_EM,    GUMBO_TAG_FONT,   GUMBO_TAG_I,      GUMBO_TAG_NOBR,
                                        GUMBO_TAG_S,     GUMBO_TAG_SMALL,  GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG,
                                        GUMBO_TAG_TT,    GUMBO_TAG_U};
constexpr auto kFormatting = tag_set(kFormattingTags);

// Elements that put a marker on the list of active formatting elements.
constexpr GumboTag kMarkerTags[] = {GUMBO_TAG_APPLET, GUMBO_TAG_OBJECT, GUMBO_TAG_MARQUEE, GUMBO_TAG_TD,
                                    GUMBO_TAG_TH, GUMBO_TAG_CAPTION, GUMBO_TAG_TEMPLATE};
constexpr auto kMarker = tag_set(kMarkerTags);

// The elements that end the default scope (and so every wider one).
constexpr GumboTag kScopeTags[] = {GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD,
                                   GUMBO_TAG_TH, GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE,
                                   GUMBO_TAG_MI, GUMBO_TAG_MO, GUMBO_TAG_MN, GUMBO_TAG_MS, GUMBO_TAG_MTEXT,
                                   GUMBO_TAG_ANNOTATION_XML, GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC, GUMBO_TAG_TITLE};

// HTML start tags that end foreign (svg/math) content.
constexpr GumboTag kBreakoutTags[] = {
    GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY, GUMBO_TAG_BR, GUMBO_TAG_CENTER,
    GUMBO_TAG_CODE, GUMBO_TAG_DD, GUMBO_TAG_DIV, GUMBO_TAG_DL, GUMBO_TAG_DT, GUMBO_TAG_EM, GUMBO_TAG_EMBED,
    GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6, GUMBO_TAG_HEAD,
    GUMBO_TAG_HR, GUMBO_TAG_I, GUMBO_TAG_IMG, GUMBO_TAG_LI, GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,
    GUMBO_TAG_NOBR, GUMBO_TAG_OL, GUMBO_TAG_P, GUMBO_TAG_PRE, GUMBO_TAG_RUBY, GUMBO_TAG_S, GUMBO_TAG_SMALL,
    GUMBO_TAG_SPAN, GUMBO_TAG_STRONG, GUMBO_TAG_STRIKE, GUMBO_TAG_SUB, GUMBO_TAG_SUP, GUMBO_TAG_TABLE,
    GUMBO_TAG_TT, GUMBO_TAG_U, GUMBO_TAG_UL, GUMBO_TAG_VAR, GUMBO_TAG_FONT};
constexpr auto kBreakout = tag_set(kBreakoutTags);

// Elements whose content the tokenizer reads as text: they never nest.
constexpr GumboTag kRawTextTags[] = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,   GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE,
                                     GUMBO_TAG_XMP,    GUMBO_TAG_IFRAME,  GUMBO_TAG_NOEMBED,  GUMBO_TAG_NOFRAMES,
                                     GUMBO_TAG_PLAINTEXT};
constexpr auto kRawText = tag_set(kRawTextTags);

constexpr GumboTag kIntegrationTags[] = {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,  GUMBO_TAG_TITLE, GUMBO_TAG_MI,
                                         GUMBO_TAG_MO,            GUMBO_TAG_MN,    GUMBO_TAG_MS,    GUMBO_TAG_MTEXT,
                                         GUMBO_TAG_ANNOTATION_XML};
constexpr auto kIntegration = tag_set(kIntegrationTags);

// A model of the parser's stack of open elements and list of active formatting elements, good
// enough to bound their size; its errors only move where a limit starts to cut.
class MarkupLimiter {
 public:
  MarkupLimiter(std::string_view html, std::size_t max_depth, std::size_t max_attributes, std::size_t max_formatting)
      : s_(html), max_depth_(max_depth), max_attrs_(max_attributes), max_af_(max_formatting) {}

  std::string run();

 private:
  struct Open {
    GumboTag tag;
    bool foreign;      // inside svg/math and not an integration point's child
    std::string name;  // lower-case name of an unknown element
  };
  struct Formatting {
    GumboTag tag;  // GUMBO_TAG_LAST for a marker
    std::string_view attrs;
  };

  long last(GumboTag t) const { return pos_[t].empty() ? -1 : static_cast<long>(pos_[t].back()); }
  long scope_end(std::initializer_list<GumboTag> extra, bool table_scope = false) const {
    long b = -1;
    if (table_scope) {
      for (GumboTag t : {GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TEMPLATE}) b = std::max(b, last(t));
    } else {
      for (GumboTag t : kScopeTags) b = std::max(b, last(t));
    }
    for (GumboTag t : extra) b = std::max(b, last(t));
    return b;
  }
  bool in_scope(GumboTag t, std::initializer_list<GumboTag> extra = {}) const {
    long p = last(t);
    return p >= 0 && p >= scope_end(extra);
  }
  bool in_table_scope(GumboTag t) const {
    long p = last(t);
    return p >= 0 && p >= scope_end({}, true);
  }
  bool in_foreign() const { return !stack_.empty() && stack_.back().foreign; }

  void pop() {
    GumboTag t = stack_.back().tag;
    pos_[t].pop_back();
    stack_.pop_back();
    if (kMarker[t]) {
      while (!af_.empty()) {
        bool marker = af_.back().tag == GUMBO_TAG_LAST;
        af_.pop_back();
        if (marker) break;
      }
    }
    overflow_.clear();
  }
  // Pops the elements above position p and the element at p.
  void pop_to(long p) {
    while (static_cast<long>(stack_.size()) > p) pop();
  }
  void push(GumboTag t, std::string_view name, bool foreign) {
    pos_[t].push_back(static_cast<std::uint32_t>(stack_.size()));
    stack_.push_back({t, foreign, t == GUMBO_TAG_UNKNOWN ? lower_ascii(name) : std::string()});
    if (kMarker[t]) af_.push_back({GUMBO_TAG_LAST, {}});
  }
  void remove_formatting(GumboTag t) {
    for (std::size_t i = af_.size(); i-- > 0;) {
      if (af_[i].tag == GUMBO_TAG_LAST) return;
      if (af_[i].tag == t) {
        af_.erase(af_.begin() + static_cast<long>(i));
        return;
      }
    }
  }
  // False when the list is full: the element is then left out.
  bool add_formatting(GumboTag t, std::string_view attrs) {
    std::size_t same = 0, first_same = 0, entries = 0;
    for (std::size_t i = af_.size(); i-- > 0;) {
      if (af_[i].tag == GUMBO_TAG_LAST) break;
      ++entries;
      if (af_[i].tag == t && af_[i].attrs == attrs) {
        ++same;
        first_same = i;
      }
    }
    if (same >= 3) {
      af_.erase(af_.begin() + static_cast<long>(first_same));
      --entries;
    }
    if (entries >= max_af_) return false;
    af_.push_back({t, attrs});
    return true;
  }

  void cut(std::size_t from, std::size_t to) {
    if (to > from) cuts_.push_back({from, to});
  }
  void start_tag(GumboTag t, std::string_view name, std::string_view attrs, bool self_closing, std::size_t tag_begin,
                 std::size_t tag_end);
  void end_tag(GumboTag t, std::string_view name, std::size_t tag_begin, std::size_t tag_end);
  // Reads a tag's attributes from `i`; returns the position after its '>' (npos at the end of
  // input) and cuts attributes beyond the limit.
  std::size_t read_attributes(std::size_t i, bool& self_closing);

  std::string_view s_;
  std::size_t max_depth_, max_attrs_, max_af_;
  std::vector<Open> stack_;
  std::array<std::vector<std::uint32_t>, kTagCount> pos_;
  std::vector<Formatting> af_;
  std::vector<std::string> overflow_;  // lower-case names of the tags cut at the depth limit
  std::vector<std::pair<std::size_t, std::size_t>> cuts_;
};

std::size_t MarkupLimiter::read_attributes(std::size_t i, bool& self_closing) {
  const std::size_t n = s_.size();
  std::size_t count = 0;
  std::size_t cut_from = std::string_view::npos;
  self_closing = false;
  while (i < n) {
    char c = s_[i];
    if (is_tag_space(c)) {
      ++i;
      continue;
    }
    if (c == '>') {
      if (cut_from != std::string_view::npos) cut(cut_from, i);
      return i + 1;
    }
    if (c == '/') {
      if (i + 1 < n && s_[i + 1] == '>') {
        if (cut_from != std::string_view::npos) cut(cut_from, i);
        self_closing = true;
        return i + 2;
      }
      ++i;
      continue;
    }
    // An attribute: its name (a leading '=' belongs to the name), then an optional value.
    ++i;
    while (i < n && !is_tag_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
    std::size_t j = i;
    while (j < n && is_tag_space(s_[j])) ++j;
    if (j < n && s_[j] == '=') {
      ++j;
      while (j < n && is_tag_space(s_[j])) ++j;
      if (j < n && (s_[j] == '"' || s_[j] == '\'')) {
        std::size_t close = s_.find(s_[j], j + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        i = close + 1;
      } else {
        while (j < n && !is_tag_space(s_[j]) && s_[j] != '>') ++j;
        i = j;
      }
    }
    if (++count == max_attrs_) cut_from = i;
  }
  return std::string_view::npos;
}

void MarkupLimiter::start_tag(GumboTag t, std::string_view name, std::string_view attrs, bool self_closing,
                              std::size_t tag_begin, std::size_t tag_end) {
  if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_BODY || t == GUMBO_TAG_FRAMESET) return;

  // Inside <select> the parser ignores almost every start tag.
  if (in_table_scope(GUMBO_TAG_SELECT)) {
    auto top = [&] { return stack_.empty() ? GUMBO_TAG_UNKNOWN : stack_.back().tag; };
    switch (t) {
      case GUMBO_TAG_OPTION:
        if (top() == GUMBO_TAG_OPTION) pop();
        break;
      case GUMBO_TAG_OPTGROUP:
        if (top() == GUMBO_TAG_OPTION) pop();
        if (top() == GUMBO_TAG_OPTGROUP) pop();
        break;
      case GUMBO_TAG_SELECT:
        pop_to(last(GUMBO_TAG_SELECT));
        return;
      case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_TEXTAREA:
        pop_to(last(GUMBO_TAG_SELECT));
        break;
      case GUMBO_TAG_SCRIPT: case GUMBO_TAG_TEMPLATE:
        break;
      default:
        return;
    }
  }

  bool foreign = false;
  if (in_foreign()) {
    if (kBreakout[t]) {
      while (in_foreign()) pop();
    } else {
      // Children of an integration point are HTML again.
      foreign = !kIntegration[stack_.back().tag];
      if (foreign) {
        if (self_closing) return;
        if (stack_.size() >= max_depth_) {
          cut(tag_begin, tag_end);
          overflow_.push_back(lower_ascii(name));
          return;
        }
        push(t, name, true);
        return;
      }
    }
  }

  if (kVoid[t]) {
    if (t == GUMBO_TAG_HR && in_scope(GUMBO_TAG_P, {GUMBO_TAG_BUTTON})) pop_to(last(GUMBO_TAG_P));
    return;
  }
  if (t == GUMBO_TAG_SVG || t == GUMBO_TAG_MATH) {
    if (self_closing) return;
    foreign = true;
  }
  if (t == GUMBO_TAG_LI && in_scope(GUMBO_TAG_LI, {GUMBO_TAG_OL, GUMBO_TAG_UL})) pop_to(last(GUMBO_TAG_LI));
  if (t == GUMBO_TAG_DD || t == GUMBO_TAG_DT) {
    long p = std::max(last(GUMBO_TAG_DD), last(GUMBO_TAG_DT));
    if (p >= 0 && p >= scope_end({})) pop_to(p);
  }
  if (t == GUMBO_TAG_TABLE && last(GUMBO_TAG_TABLE) >= 0 &&
      last(GUMBO_TAG_TABLE) > std::max({last(GUMBO_TAG_TD), last(GUMBO_TAG_TH), last(GUMBO_TAG_CAPTION)}))
    pop_to(last(GUMBO_TAG_TABLE));
  if (kClosesP[t] && in_scope(GUMBO_TAG_P, {GUMBO_TAG_BUTTON})) pop_to(last(GUMBO_TAG_P));
  if (kHeading[t] && !stack_.empty() && kHeading[stack_.back().tag]) pop();
  if (t == GUMBO_TAG_FORM && last(GUMBO_TAG_FORM) >= 0) return;  // a nested form is ignored
  if ((t == GUMBO_TAG_A || t == GUMBO_TAG_NOBR || t == GUMBO_TAG_BUTTON) && in_scope(t)) {
    remove_formatting(t);
    pop_to(last(t));
  }
  if (t == GUMBO_TAG_TR || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
    long cell = std::max(last(GUMBO_TAG_TD), last(GUMBO_TAG_TH));
    if (cell >= 0 && cell >= scope_end({}, true)) pop_to(cell);
    if (t == GUMBO_TAG_TR && in_table_scope(GUMBO_TAG_TR)) pop_to(last(GUMBO_TAG_TR));
  }
  if ((t == GUMBO_TAG_TBODY || t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TFOOT || t == GUMBO_TAG_CAPTION ||
       t == GUMBO_TAG_COLGROUP) &&
      in_table_scope(GUMBO_TAG_TABLE))
    pop_to(last(GUMBO_TAG_TABLE) + 1);
  if ((t == GUMBO_TAG_OPTION || t == GUMBO_TAG_OPTGROUP) && !stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION)
    pop();
  if ((t == GUMBO_TAG_RB || t == GUMBO_TAG_RP || t == GUMBO_TAG_RT || t == GUMBO_TAG_RTC) && !stack_.empty()) {
    GumboTag top = stack_.back().tag;
    if (top == GUMBO_TAG_RB || top == GUMBO_TAG_RP || top == GUMBO_TAG_RT || top == GUMBO_TAG_RTC) pop();
  }

  // Raw text elements hold no markup, so they are never cut: their content stays text.
  if (!kRawText[t] && (stack_.size() >= max_depth_ || (kFormatting[t] && !add_formatting(t, attrs)))) {
    cut(tag_begin, tag_end);
    overflow_.push_back(lower_ascii(name));
    return;
  }
  push(t, name, foreign);
}

void MarkupLimiter::end_tag(GumboTag t, std::string_view name, std::size_t tag_begin, std::size_t tag_end) {
  // The end tag of an element cut at the limit goes too.
  if (!overflow_.empty()) {
    std::string low = lower_ascii(name);
    std::size_t looked = 0;
    for (std::size_t i = overflow_.size(); i-- > 0 && looked < 64; ++looked) {
      if (overflow_[i] == low) {
        overflow_.resize(i);
        cut(tag_begin, tag_end);
        return;
      }
    }
  }
  if (t == GUMBO_TAG_BR || t == GUMBO_TAG_HTML || t == GUMBO_TAG_BODY) return;
  if (kFormatting[t]) remove_formatting(t);
  long p = -1;
  switch (t) {
    case GUMBO_TAG_P:
      if (in_scope(t, {GUMBO_TAG_BUTTON})) p = last(t);
      break;
    case GUMBO_TAG_LI:
      if (in_scope(t, {GUMBO_TAG_OL, GUMBO_TAG_UL})) p = last(t);
      break;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH: case GUMBO_TAG_TR: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT: case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_SELECT:
      if (in_table_scope(t)) p = last(t);
      break;
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: {
      long h = -1;
      for (GumboTag x : kHeadingTags) h = std::max(h, last(x));
      if (h >= 0 && h >= scope_end({})) p = h;
      break;
    }
    case GUMBO_TAG_UNKNOWN: {
      std::string low = lower_ascii(name);
      long floor = scope_end({});
      for (long i = static_cast<long>(stack_.size()) - 1, looked = 0; i > floor && looked < 64; --i, ++looked) {
        if (stack_[static_cast<std::size_t>(i)].tag == GUMBO_TAG_UNKNOWN && stack_[static_cast<std::size_t>(i)].name == low) {
          p = i;
          break;
        }
      }
      break;
    }
    default:
      if (in_scope(t)) p = last(t);
      break;
  }
  if (p >= 0) pop_to(p);
}

std::string MarkupLimiter::run() {
  const std::size_t n = s_.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t lt = s_.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    char c = s_[lt + 1];
    if (c == '!') {
      if (s_.compare(lt, 4, "<!--") == 0) {
        std::size_t k = lt + 4;
        if (k < n && s_[k] == '>') { i = k + 1; continue; }
        if (k + 1 < n && s_[k] == '-' && s_[k + 1] == '>') { i = k + 2; continue; }
        std::size_t e1 = s_.find("-->", k), e2 = s_.find("--!>", k);
        if (e1 == std::string_view::npos && e2 == std::string_view::npos) break;
        i = e1 <= e2 ? e1 + 3 : e2 + 4;
        continue;
      }
      if (in_foreign() && s_.compare(lt, 9, "<![CDATA[") == 0) {
        std::size_t e = s_.find("]]>", lt + 9);
        if (e == std::string_view::npos) break;
        i = e + 3;
        continue;
      }
      std::size_t e = s_.find('>', lt + 2);
      if (e == std::string_view::npos) break;
      i = e + 1;
      continue;
    }
    if (c == '?') {
      std::size_t e = s_.find('>', lt + 2);
      if (e == std::string_view::npos) break;
      i = e + 1;
      continue;
    }
    bool end = c == '/';
    std::size_t name_begin = lt + (end ? 2 : 1);
    if (name_begin >= n || !is_alpha(s_[name_begin])) {
      if (end) {
        if (name_begin < n && s_[name_begin] == '>') { i = name_begin + 1; continue; }
        std::size_t e = s_.find('>', name_begin);
        if (e == std::string_view::npos) break;
        i = e + 1;
        continue;
      }
      i = lt + 1;
      continue;
    }
    std::size_t name_end = name_begin;
    while (name_end < n && !is_tag_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
    std::string_view name = s_.substr(name_begin, name_end - name_begin);
    bool self_closing = false;
    std::size_t after = read_attributes(name_end, self_closing);
    if (after == std::string_view::npos) break;  // a tag cut off by the end of input is dropped by the parser
    GumboTag t = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
    if (end) {
      end_tag(t, name, lt, after);
      i = after;
      continue;
    }
    std::string_view attrs = s_.substr(name_end, after - name_end);
    bool was_foreign = in_foreign() && !kBreakout[t];
    start_tag(t, name, attrs, self_closing, lt, after);
    i = after;
    if (was_foreign) continue;
    // Raw text and RCDATA: nothing inside is markup until the matching end tag.
    std::string_view until;
    switch (t) {
      case GUMBO_TAG_SCRIPT: until = "</script"; break;
      case GUMBO_TAG_STYLE: until = "</style"; break;
      case GUMBO_TAG_TEXTAREA: until = "</textarea"; break;
      case GUMBO_TAG_TITLE: until = "</title"; break;
      case GUMBO_TAG_XMP: until = "</xmp"; break;
      case GUMBO_TAG_IFRAME: until = "</iframe"; break;
      case GUMBO_TAG_NOEMBED: until = "</noembed"; break;
      case GUMBO_TAG_NOFRAMES: until = "</noframes"; break;
      case GUMBO_TAG_PLAINTEXT: i = n; continue;
      default: continue;
    }
    std::size_t k = i;
    while (true) {
      k = s_.find("</", k);
      if (k == std::string_view::npos) break;
      std::size_t after_name = k + until.size();
      if (iequal_prefix(s_, k, until) &&
          (after_name >= n || is_tag_space(s_[after_name]) || s_[after_name] == '/' || s_[after_name] == '>'))
        break;
      k += 2;
    }
    if (k == std::string_view::npos) break;
    i = k;
  }

  if (cuts_.empty()) return std::string(s_);
  std::sort(cuts_.begin(), cuts_.end());
  std::string out;
  out.reserve(s_.size());
  std::size_t at = 0;
  for (auto [from, to] : cuts_) {
    if (from < at) from = at;  // attribute cuts lie inside their tag; tags never overlap
    if (to <= from) continue;
    out.append(s_.substr(at, from - at));
    at = to;
  }
  out.append(s_.substr(at));
  return out;
}

}  // namespace

namespace {

// ---------------------------------------------------------------- policies

struct Policy {
  std::array<bool, kTagCount> keep{};
  std::array<bool, kTagCount> drop_with_content{};  // matched by name in any namespace
  bool tel = false;
};

constexpr GumboTag kBaseTags[] = {
    GUMBO_TAG_A,       GUMBO_TAG_ABBR,     GUMBO_TAG_ACRONYM,  GUMBO_TAG_AREA,       GUMBO_TAG_ARTICLE,
    GUMBO_TAG_ASIDE,   GUMBO_TAG_B,        GUMBO_TAG_BDI,      GUMBO_TAG_BDO,        GUMBO_TAG_BLOCKQUOTE,
    GUMBO_TAG_BR,      GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,   GUMBO_TAG_CITE,       GUMBO_TAG_CODE,
    GUMBO_TAG_COL,     GUMBO_TAG_COLGROUP, GUMBO_TAG_DATA,     GUMBO_TAG_DD,         GUMBO_TAG_DEL,
    GUMBO_TAG_DETAILS, GUMBO_TAG_DFN,      GUMBO_TAG_DIV,      GUMBO_TAG_DL,         GUMBO_TAG_DT,
    GUMBO_TAG_EM,      GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE, GUMBO_TAG_FOOTER,     GUMBO_TAG_H1,
    GUMBO_TAG_H2,      GUMBO_TAG_H3,       GUMBO_TAG_H4,       GUMBO_TAG_H5,         GUMBO_TAG_H6,
    GUMBO_TAG_HEADER,  GUMBO_TAG_HGROUP,   GUMBO_TAG_HR,       GUMBO_TAG_I,          GUMBO_TAG_IMG,
    GUMBO_TAG_INS,     GUMBO_TAG_KBD,      GUMBO_TAG_LI,       GUMBO_TAG_MAP,        GUMBO_TAG_MARK,
    GUMBO_TAG_NAV,     GUMBO_TAG_OL,       GUMBO_TAG_P,        GUMBO_TAG_PRE,        GUMBO_TAG_Q,
    GUMBO_TAG_RP,      GUMBO_TAG_RT,       GUMBO_TAG_RTC,      GUMBO_TAG_RUBY,       GUMBO_TAG_S,
    GUMBO_TAG_SAMP,    GUMBO_TAG_SMALL,    GUMBO_TAG_SPAN,     GUMBO_TAG_STRIKE,     GUMBO_TAG_STRONG,
    GUMBO_TAG_SUB,     GUMBO_TAG_SUMMARY,  GUMBO_TAG_SUP,      GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,
    GUMBO_TAG_TD,      GUMBO_TAG_TH,       GUMBO_TAG_THEAD,    GUMBO_TAG_TIME,       GUMBO_TAG_TR,
    GUMBO_TAG_TT,      GUMBO_TAG_U,        GUMBO_TAG_UL,       GUMBO_TAG_VAR,        GUMBO_TAG_WBR};
static_assert(std::size(kBaseTags) == 75);

Policy base_policy() {
  Policy p;
  for (GumboTag t : kBaseTags) p.keep[t] = true;
  p.drop_with_content[GUMBO_TAG_SCRIPT] = true;
  p.drop_with_content[GUMBO_TAG_STYLE] = true;
  return p;
}

// Received mail: style leaves the removed-with-content list before it joins the allowed
// elements (an element cannot be both).
const Policy& display_policy() {
  static const Policy p = [] {
    Policy q = base_policy();
    q.drop_with_content[GUMBO_TAG_STYLE] = false;
    q.keep[GUMBO_TAG_STYLE] = true;
    q.keep[GUMBO_TAG_FONT] = true;
    return q;
  }();
  return p;
}

const Policy& signature_policy() {
  static const Policy p = [] {
    Policy q = base_policy();
    q.keep[GUMBO_TAG_FONT] = true;
    q.tel = true;
    return q;
  }();
  return p;
}

bool generic_attribute(std::string_view a) {
  static constexpr std::string_view kGeneric[] = {"lang",  "title",   "style",  "class", "align",
                                                  "valign", "width",  "height", "bgcolor", "color",
                                                  "border", "cellpadding", "cellspacing"};
  for (auto g : kGeneric)
    if (a == g) return true;
  return false;
}

bool element_attribute(GumboTag t, std::string_view a) {
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (a == n) return true;
    return false;
  };
  switch (t) {
    case GUMBO_TAG_A: return any({"href", "hreflang"});
    case GUMBO_TAG_BDO: return a == "dir";
    case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_Q: return a == "cite";
    case GUMBO_TAG_COL: case GUMBO_TAG_COLGROUP: return any({"align", "char", "charoff", "span"});
    case GUMBO_TAG_DEL: case GUMBO_TAG_INS: return any({"cite", "datetime"});
    case GUMBO_TAG_HR: return any({"align", "size", "width"});
    case GUMBO_TAG_IMG: return any({"align", "alt", "height", "src", "width"});
    case GUMBO_TAG_OL: return a == "start";
    case GUMBO_TAG_TABLE: return any({"align", "char", "charoff", "summary"});
    case GUMBO_TAG_TBODY: case GUMBO_TAG_TFOOT: case GUMBO_TAG_THEAD: case GUMBO_TAG_TR:
      return any({"align", "char", "charoff"});
    case GUMBO_TAG_TD: return any({"align", "char", "charoff", "colspan", "headers", "rowspan"});
    case GUMBO_TAG_TH: return any({"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"});
    default: return false;
  }
}

bool is_url_attribute(std::string_view a) { return a == "href" || a == "src" || a == "cite"; }

// The URL as a browser's URL parser sees it before reading the scheme: C0 controls and spaces
// stripped at both ends, tabs and newlines removed everywhere.
std::string browser_url_form(std::string_view v) {
  std::size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') out += v[i];
  return out;
}

std::string scheme_of(std::string_view u) {
  std::string scheme;
  for (char c : u) {
    bool alpha = is_alpha(c);
    bool more = alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (scheme.empty() ? alpha : more) {
      scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      continue;
    }
    if (c == ':' && !scheme.empty()) return scheme;
    return {};
  }
  return {};
}

bool url_allowed(std::string_view value, const Policy& p) {
  std::string u = browser_url_form(value);
  std::string scheme = scheme_of(u);
  if (scheme.empty()) return true;  // relative URLs and fragments pass unchanged
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "cid") return true;
  if (scheme == "tel") return p.tel;
  if (scheme == "data") {
    // Only pictures: a data: document (text/html, image/svg is fine only as an image) could run
    // script wherever a link is followed.
    std::string_view rest = std::string_view(u).substr(5);
    rest = rest.substr(0, rest.find(','));
    std::size_t b = 0;
    while (b < rest.size() && (rest[b] == ' ' || rest[b] == '\f')) ++b;
    return iequal_prefix(rest, b, "image/");
  }
  return false;
}

// ---------------------------------------------------------------- parsing in a bounded arena

// Every allocation of one parse comes from here; the whole arena goes at once, so freeing the
// tree costs no recursion. When the budget is spent the parse is abandoned (longjmp back to
// parse_bounded; gumbo keeps no state outside the arena). Standard blocks are kept per thread
// for the next parse, so a parse does not pay the kernel for fresh pages every time.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kKeptBlocks = 32;  // 8 MiB per thread at most

struct BlockCache {
  std::vector<char*> blocks;
  BlockCache() { blocks.reserve(kKeptBlocks); }
  ~BlockCache() {
    for (char* b : blocks) std::free(b);
  }
};
thread_local BlockCache t_blocks;

struct Arena {
  struct Block {
    Block* prev;
    std::size_t size;
  };
  Block* head = nullptr;
  char* cur = nullptr;
  std::size_t left = 0;
  std::size_t total = 0;
  std::size_t budget = 0;
  std::jmp_buf* escape = nullptr;

  explicit Arena(std::size_t b) : budget(b) {}
  ~Arena() {
    while (head) {
      Block* prev = head->prev;
      if (head->size == kBlock && t_blocks.blocks.size() < kKeptBlocks) t_blocks.blocks.push_back(reinterpret_cast<char*>(head));
      else std::free(head);
      head = prev;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};
static_assert(sizeof(Arena::Block) <= kHeader);

void* arena_allocate(void* userdata, std::size_t n) {
  Arena* a = static_cast<Arena*>(userdata);
  n = (n + 15) & ~static_cast<std::size_t>(15);
  if (n > a->left) {
    std::size_t size = std::max(kBlock, n + kHeader);
    if (a->total + size > a->budget) std::longjmp(*a->escape, 1);
    char* raw;
    if (size == kBlock && !t_blocks.blocks.empty()) {
      raw = t_blocks.blocks.back();
      t_blocks.blocks.pop_back();
    } else {
      raw = static_cast<char*>(std::malloc(size));
      if (!raw) std::longjmp(*a->escape, 1);
    }
    auto* block = reinterpret_cast<Arena::Block*>(raw);
    block->prev = a->head;
    block->size = size;
    a->head = block;
    a->total += size;
    a->cur = raw + kHeader;
    a->left = size - kHeader;
  }
  void* p = a->cur;
  a->cur += n;
  a->left -= n;
  return p;
}

void arena_deallocate(void*, void*) {}

// Generous for real mail (gumbo needs some 10 to 80 bytes per byte of dense markup), small
// enough that a parse cannot take the machine's memory.
std::size_t parse_budget(std::size_t input) {
  return std::min<std::size_t>(std::size_t(64) * 1024 * 1024 + input * 96, std::size_t(768) * 1024 * 1024);
}

GumboOutput* parse_bounded(Arena& arena, std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_deallocate;
  options.userdata = &arena;
  options.max_errors = 0;
  std::jmp_buf env;
  arena.escape = &env;
  if (setjmp(env) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

// ---------------------------------------------------------------- serializing

void escape_into(std::string& out, std::string_view s, bool attribute) {
  std::size_t run = 0;  // start of the stretch not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char* rep = nullptr;
    std::size_t skip = 1;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '\r': rep = "&#13;"; break;
      case '\0': rep = ""; break;
      case '"':
        if (attribute) rep = "&quot;";
        break;
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          rep = "&nbsp;";
          skip = 2;
        }
        break;
      default: break;
    }
    if (!rep) continue;
    out.append(s.substr(run, i - run));
    out += rep;
    i += skip - 1;
    run = i + 1;
  }
  out.append(s.substr(run));
}

// Text of a kept <style>: written as it is, except that nothing may end the element early.
void raw_text_into(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\0') continue;
    out += c;
    if (c == '<' && i + 1 < s.size() && s[i + 1] == '/') out += '\\';
  }
}

bool is_void(GumboTag t) {
  return t == GUMBO_TAG_AREA || t == GUMBO_TAG_BR || t == GUMBO_TAG_COL || t == GUMBO_TAG_HR || t == GUMBO_TAG_IMG ||
         t == GUMBO_TAG_WBR;
}

const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return &n->v.element.children;
}

void write_start_tag(std::string& out, const GumboElement& e, const Policy& p) {
  GumboTag t = e.tag;
  out += '<';
  out += gumbo_normalized_tagname(t);
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    std::string_view name = a->name;
    if (!generic_attribute(name) && !element_attribute(t, name)) continue;
    if (is_url_attribute(name) && !url_allowed(a->value, p)) continue;
    out += ' ';
    out += name;
    out += "=\"";
    escape_into(out, a->value, true);
    out += '"';
  }
  if (t == GUMBO_TAG_A) out += " rel=\"noopener noreferrer\"";
  out += '>';
}

// Walks the fragment with its own stack: nesting depth costs heap, never C stack.
void serialize_fragment(const GumboNode* root, const Policy& p, std::string& out) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
    const char* end_tag;  // null for an unwrapped element
    bool raw;             // inside a kept <style>
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0, nullptr, false});
  bool after_pre = false;  // the parser drops one newline right after <pre>
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector* children = children_of(f.node);
    if (f.next >= children->length) {
      if (f.end_tag) {
        out += "</";
        out += f.end_tag;
        out += '>';
        after_pre = false;
      }
      stack.pop_back();
      continue;
    }
    const auto* c = static_cast<const GumboNode*>(children->data[f.next++]);
    bool raw = f.raw;
    switch (c->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        std::string_view text = c->v.text.text;
        // Nothing may start with blanks: a document's parser drops them, so they would not survive
        // a second round.
        if (out.empty()) {
          std::size_t k = 0;
          while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\f' ||
                                     text[k] == '\r'))
            ++k;
          text.remove_prefix(k);
        }
        if (text.empty()) break;
        if (after_pre && text.front() == '\n') out += '\n';
        after_pre = false;
        if (raw) raw_text_into(out, text);
        else escape_into(out, text, false);
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = c->v.element;
        GumboTag t = e.tag;
        if (t < GUMBO_TAG_LAST && p.drop_with_content[t]) break;
        bool keep = c->type == GUMBO_NODE_ELEMENT && e.tag_namespace == GUMBO_NAMESPACE_HTML && t < GUMBO_TAG_LAST &&
                    p.keep[t];
        if (!keep) {
          stack.push_back({c, 0, nullptr, raw});
          break;
        }
        write_start_tag(out, e, p);
        after_pre = t == GUMBO_TAG_PRE;
        if (!is_void(t)) stack.push_back({c, 0, gumbo_normalized_tagname(t), t == GUMBO_TAG_STYLE});
        break;
      }
      default:  // comments and the document node's kin
        break;
    }
  }
}

std::optional<std::string> clean_round(std::string_view html, const Policy& p) {
  std::string limited = sanitize_detail::limit_markup(html);
  Arena arena(parse_budget(limited.size()));
  GumboOutput* output = parse_bounded(arena, limited);
  if (!output) return std::nullopt;
  std::string out;
  out.reserve(limited.size());
  serialize_fragment(output->root, p, out);
  return out;
}

// The bytes with every sequence that is not UTF-8 replaced by U+FFFD, as the parser reads them.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogates
    }
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The readable text of markup as escaped text: the answer for input that cannot be parsed
// within bounds or does not settle. Sanitizing it again gives it back unchanged.
std::string text_fallback(std::string_view html) {
  std::string text;
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t lt = html.find('<', i);
    text.append(html.substr(i, (lt == std::string_view::npos ? n : lt) - i));
    if (lt == std::string_view::npos) break;
    char c = lt + 1 < n ? html[lt + 1] : '\0';
    if (!(is_alpha(c) || c == '/' || c == '!' || c == '?')) {
      text += '<';
      i = lt + 1;
      continue;
    }
    std::size_t end;
    if (html.compare(lt, 4, "<!--") == 0) {
      end = html.find("-->", lt + 4);
      end = end == std::string_view::npos ? n : end + 3;
    } else {
      end = html.find('>', lt);
      end = end == std::string_view::npos ? n : end + 1;
      for (std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
        if (iequal_prefix(html, lt + 1, raw)) {
          std::string close = "</" + std::string(raw);
          std::size_t k = end;
          while (k < n && !iequal_prefix(html, k, close)) {
            k = html.find('<', k + 1);
            if (k == std::string_view::npos) k = n;
          }
          end = k;
        }
      }
    }
    i = end;
  }
  std::string valid = valid_utf8(text);
  std::string normalized;
  normalized.reserve(valid.size());
  for (std::size_t k = 0; k < valid.size(); ++k) {
    if (valid[k] == '\r') {
      normalized += '\n';
      if (k + 1 < valid.size() && valid[k + 1] == '\n') ++k;
    } else {
      normalized += valid[k];
    }
  }
  // Leading blanks go, as the serializer drops them (a document's parser would).
  std::size_t lead = 0;
  while (lead < normalized.size() && (normalized[lead] == ' ' || normalized[lead] == '\t' ||
                                      normalized[lead] == '\n' || normalized[lead] == '\f'))
    ++lead;
  std::string out;
  escape_into(out, std::string_view(normalized).substr(lead), false);
  return out;
}

// A few rounds reach a fixed point for every real input (the first round removes, the second
// confirms); markup that keeps changing is given back as text.
std::string sanitize_with(std::string_view html, const Policy& p) {
  auto first = clean_round(html, p);
  if (!first) return text_fallback(html);
  std::string current = std::move(*first);
  for (int round = 0; round < 4; ++round) {
    auto next = clean_round(current, p);
    if (!next) return text_fallback(current);
    if (*next == current) return current;
    current = std::move(*next);
  }
  return text_fallback(current);
}

}  // namespace

std::string sanitize_html_keep_style(std::string_view html) { return sanitize_with(html, display_policy()); }

std::string sanitize_signature_html(std::string_view html) { return sanitize_with(html, signature_policy()); }

namespace sanitize_detail {

std::string url_scheme(std::string_view value) { return scheme_of(browser_url_form(value)); }

std::string limit_markup(std::string_view html, std::size_t max_depth, std::size_t max_attributes,
                         std::size_t max_formatting) {
  return MarkupLimiter(html, max_depth, max_attributes, max_formatting).run();
}

std::string sanitize_once(std::string_view html, bool signature_policy_wanted) {
  const Policy& p = signature_policy_wanted ? signature_policy() : display_policy();
  auto r = clean_round(html, p);
  return r ? *r : text_fallback(html);
}

}  // namespace sanitize_detail

}  // namespace pelinar::core
