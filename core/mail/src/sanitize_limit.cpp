/*
 * Scans HTML once, ahead of gumbo, and finds the byte ranges to remove so that nesting depth,
 * attributes per tag and active formatting elements stay bounded. run() splits the input into
 * tags, comments and text; read_attributes, start_tag and end_tag decide what is cut while keeping
 * a model of the parser's open elements. The input is not changed during the scan: cuts and text
 * are gathered as offsets into it, and apply_cuts then builds the shortened copy. The text ranges
 * tell ParseText where it may hold runs out of the parse.
 */
#include "sanitize_limit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <gumbo.h>

#include "html_syntax.hpp"

namespace pelinar::core::sanitizer {

namespace {

// Elements that do not stay open. start_tag returns without pushing them; a pushed one would wait
// for an end tag that does not come and make the modelled depth too high.
constexpr GumboTag kVoidTags[] = {GUMBO_TAG_AREA,  GUMBO_TAG_BASE,   GUMBO_TAG_BR,    GUMBO_TAG_COL,
                                  GUMBO_TAG_EMBED, GUMBO_TAG_HR,     GUMBO_TAG_IMG,   GUMBO_TAG_INPUT,
                                  GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK,  GUMBO_TAG_META,  GUMBO_TAG_PARAM,
                                  GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_WBR,   GUMBO_TAG_IMAGE,
                                  GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_FRAME, GUMBO_TAG_MENUITEM,
                                  GUMBO_TAG_ISINDEX};
constexpr auto kVoid = tag_set(kVoidTags);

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
// run() consults this set too: a start tag listed here leaves svg or math, so its content is read
// by the HTML rules.
constexpr auto kBreakout = tag_set(kBreakoutTags);

// Elements whose content the tokenizer reads as text: they never nest.
constexpr GumboTag kRawTextTags[] = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,   GUMBO_TAG_TEXTAREA, GUMBO_TAG_TITLE,
                                     GUMBO_TAG_XMP,    GUMBO_TAG_IFRAME,  GUMBO_TAG_NOEMBED,  GUMBO_TAG_NOFRAMES,
                                     GUMBO_TAG_PLAINTEXT};
constexpr auto kRawText = tag_set(kRawTextTags);

// The entry of such an element is itself foreign, but a start tag directly inside it is handled as
// HTML: in <svg><desc><section> the section is pushed as not foreign.
constexpr GumboTag kIntegrationTags[] = {GUMBO_TAG_FOREIGNOBJECT, GUMBO_TAG_DESC,  GUMBO_TAG_TITLE, GUMBO_TAG_MI,
                                         GUMBO_TAG_MO,            GUMBO_TAG_MN,    GUMBO_TAG_MS,    GUMBO_TAG_MTEXT,
                                         GUMBO_TAG_ANNOTATION_XML};
constexpr auto kIntegration = tag_set(kIntegrationTags);

// The end of a comment whose text starts at `from`: just after the first "-->" or "--!>", npos
// when there is none. One scan over the comment, never to the end of the input per comment.
std::size_t comment_end(std::string_view s, std::size_t from) {
  // The search advances by one character because dashes can overlap: in "a--->" the pair at 1 is
  // followed by '-', the pair at 2 by '>', and the result is 5.
  for (std::size_t k = s.find("--", from); k != std::string_view::npos; k = s.find("--", k + 1)) {
    if (k + 2 < s.size() && s[k + 2] == '>') return k + 3;
    if (k + 3 < s.size() && s[k + 2] == '!' && s[k + 3] == '>') return k + 4;
  }
  return std::string_view::npos;
}

// A model of the parser's stack of open elements and list of active formatting elements, good
// enough to bound their size; its errors only move where a limit starts to cut.
class MarkupLimiter {
 public:
  // The limiter keeps views into `html`, which must outlive it.
  MarkupLimiter(std::string_view html, const MarkupLimits& limits)
      : s_(html), max_depth_(limits.max_depth), max_attrs_(limits.max_attributes), max_af_(limits.max_formatting) {}

  // Good for one call per object, as it moves the gathered ranges out.
  MarkupScan run();

 private:
  // An element on stack_. Its index there is its position, the number that last(), scope_end() and
  // pop_to() work with.
  struct Open {
    GumboTag tag;
    bool foreign;      // inside svg/math and not an integration point's child
    std::string name;  // lower-case name of an unknown element
  };
  struct Formatting {
    GumboTag tag;  // GUMBO_TAG_LAST for a marker
    // The raw text after the tag name, up to and including '>'. Two entries are the same only when
    // their attributes are written alike, spaces and order included.
    std::string_view attrs;
  };

  // The position of the innermost open `t`, or -1 when none is open. Reading it from pos_ avoids a
  // walk down the stack for each tag.
  long last(GumboTag t) const { return pos_[t].empty() ? -1 : static_cast<long>(pos_[t].back()); }
  // The position of the innermost element that closes off the scope, or -1 when there is none;
  // `extra` adds tags such as button or the lists.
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
  // With p at 0, table at 1 and td at 2, the scope ends at 2, so the p is out of scope and a block
  // in the cell does not close it. The comparison is >= because `t` may itself be a scope tag, as
  // table is.
  bool in_scope(GumboTag t, std::initializer_list<GumboTag> extra = {}) const {
    long p = last(t);
    return p >= 0 && p >= scope_end(extra);
  }
  bool in_table_scope(GumboTag t) const {
    long p = last(t);
    return p >= 0 && p >= scope_end({}, true);
  }
  bool in_foreign() const { return !stack_.empty() && stack_.back().foreign; }

  // Needs a non-empty stack. Entries of one tag are stacked in order, so the last position in
  // pos_[t] belongs to the element popped here.
  void pop() {
    GumboTag t = stack_.back().tag;
    pos_[t].pop_back();
    stack_.pop_back();
    // Closing such an element drops the formatting entries made inside it, down to and including
    // its marker.
    if (kMarker[t]) {
      while (!af_.empty()) {
        bool marker = af_.back().tag == GUMBO_TAG_LAST;
        af_.pop_back();
        if (marker) break;
      }
    }
    // The cut names belong to the place where the limit was hit. If they stayed after a pop, the
    // end tag of an element that is really open could be cut in their stead.
    overflow_.clear();
  }
  // Pops the elements above position p and the element at p.
  void pop_to(long p) {
    while (static_cast<long>(stack_.size()) > p) pop();
  }
  // The position is taken before the element is added, so it equals the new entry's index. stack_
  // and pos_ must change together, here and in pop().
  void push(GumboTag t, std::string_view name, bool foreign) {
    pos_[t].push_back(static_cast<std::uint32_t>(stack_.size()));
    stack_.push_back({t, foreign, t == GUMBO_TAG_UNKNOWN ? text::ascii_lower(name) : std::string()});
    if (kMarker[t]) af_.push_back({GUMBO_TAG_LAST, {}});
  }
  // Removes the latest entry of the tag, looking no further back than the last marker, so that
  // formatting from outside a table cell, for example, stays.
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
    // The walk goes backwards, so first_same ends up at the oldest of the identical entries. Only
    // entries since the last marker count for the limit.
    for (std::size_t i = af_.size(); i-- > 0;) {
      if (af_[i].tag == GUMBO_TAG_LAST) break;
      ++entries;
      if (af_[i].tag == t && af_[i].attrs == attrs) {
        ++same;
        first_same = i;
      }
    }
    // As in the HTML standard, at most three identical entries are kept. A fourth replaces the
    // oldest and the list does not grow, so repeating one tag does not use up the limit.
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
  void text(std::size_t from, std::size_t to) {
    if (to > from) text_.push_back({from, to});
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
  // For each tag the positions of its open elements in stack_, in ascending order.
  std::array<std::vector<std::uint32_t>, kTagCount> pos_;
  std::vector<Formatting> af_;
  std::vector<std::string> overflow_;  // lower-case names of the tags cut at the depth limit
  std::vector<ByteRange> cuts_;
  // Text outside tags, comments and raw text elements, in input order. The content of script,
  // style and the like is not recorded.
  std::vector<ByteRange> text_;
};

// Surplus attributes go as one range that ends before the closing '>' or "/>", so the tag itself
// stays whole. With a limit of 2, <a x=1 y=2 z=3> becomes <a x=1 y=2>.
std::size_t MarkupLimiter::read_attributes(std::size_t i, bool& self_closing) {
  const std::size_t n = s_.size();
  std::size_t count = 0;
  std::size_t cut_from = std::string_view::npos;
  self_closing = false;
  while (i < n) {
    char c = s_[i];
    if (is_html_space(c)) {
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
    while (i < n && !is_html_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
    // `j` looks ahead past the spaces for a '='. Without one, `i` stays at the end of the name,
    // and the next word is read as an attribute of its own.
    std::size_t j = i;
    while (j < n && is_html_space(s_[j])) ++j;
    if (j < n && s_[j] == '=') {
      ++j;
      while (j < n && is_html_space(s_[j])) ++j;
      if (j < n && (s_[j] == '"' || s_[j] == '\'')) {
        std::size_t close = s_.find(s_[j], j + 1);
        // A quote that is not closed swallows the rest of the input, so the tag has no end.
        if (close == std::string_view::npos) break;
        i = close + 1;
      } else {
        while (j < n && !is_html_space(s_[j]) && s_[j] != '>') ++j;
        // An unquoted value runs on through '/': in <a href=x/> the value is "x/" and the tag is
        // not self-closing.
        i = j;
      }
    }
    if (++count == max_attrs_) cut_from = i;
  }
  // The input ends inside the tag: the parser drops the tag, but reads its attributes first
  // (comparing each with every earlier one), so those beyond the limit go here too.
  if (cut_from != std::string_view::npos) cut(cut_from, n);
  return std::string_view::npos;
}

// Elements that the new tag closes implicitly are popped first and the limits are checked last.
// The other way round, a long flat list of <li> without end tags would be cut as if it were
// nested.
void MarkupLimiter::start_tag(GumboTag t, std::string_view name, std::string_view attrs, bool self_closing,
                              std::size_t tag_begin, std::size_t tag_end) {
  // These are not modelled, so they take no part in the depth.
  if (t == GUMBO_TAG_HTML || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_BODY || t == GUMBO_TAG_FRAMESET) return;

  // Inside <select> the parser ignores almost every start tag.
  if (in_table_scope(GUMBO_TAG_SELECT)) {
    auto top = [&] { return stack_.empty() ? GUMBO_TAG_UNKNOWN : stack_.back().tag; };
    // A case that breaks goes on to the ordinary handling below; one that returns opens nothing.
    switch (t) {
      case GUMBO_TAG_OPTION:
        if (top() == GUMBO_TAG_OPTION) pop();
        break;
      case GUMBO_TAG_OPTGROUP:
        if (top() == GUMBO_TAG_OPTION) pop();
        if (top() == GUMBO_TAG_OPTGROUP) pop();
        break;
      case GUMBO_TAG_SELECT:
        // A <select> inside a <select> acts as its end tag.
        pop_to(last(GUMBO_TAG_SELECT));
        return;
      // These close the select and are then handled as if they stood after it.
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
        // In foreign content a self-closing tag such as <path/> is complete at once and adds no
        // depth.
        if (self_closing) return;
        // With a limit of 3, <svg><g><g> fills the stack. A further <g> is cut and its name kept,
        // so that its </g> is cut as well and does not close an outer one.
        if (stack_.size() >= max_depth_) {
          cut(tag_begin, tag_end);
          overflow_.push_back(text::ascii_lower(name));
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
    // Either of the two closes an open one of the other kind, so the innermost counts.
    long p = std::max(last(GUMBO_TAG_DD), last(GUMBO_TAG_DT));
    if (p >= 0 && p >= scope_end({})) pop_to(p);
  }
  // A table directly inside a table, not in a cell or caption of it, ends the earlier table.
  if (t == GUMBO_TAG_TABLE && last(GUMBO_TAG_TABLE) >= 0 &&
      last(GUMBO_TAG_TABLE) > std::max({last(GUMBO_TAG_TD), last(GUMBO_TAG_TH), last(GUMBO_TAG_CAPTION)}))
    pop_to(last(GUMBO_TAG_TABLE));
  if (kClosesP[t] && in_scope(GUMBO_TAG_P, {GUMBO_TAG_BUTTON})) pop_to(last(GUMBO_TAG_P));
  if (kHeading[t] && !stack_.empty() && kHeading[stack_.back().tag]) pop();
  if (t == GUMBO_TAG_FORM && last(GUMBO_TAG_FORM) >= 0) return;  // a nested form is ignored
  // These do not nest: a second <a> closes the first. Its formatting entry has to go too, or a row
  // of unclosed links would fill the list.
  if ((t == GUMBO_TAG_A || t == GUMBO_TAG_NOBR || t == GUMBO_TAG_BUTTON) && in_scope(t)) {
    remove_formatting(t);
    pop_to(last(t));
  }
  if (t == GUMBO_TAG_TR || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
    long cell = std::max(last(GUMBO_TAG_TD), last(GUMBO_TAG_TH));
    if (cell >= 0 && cell >= scope_end({}, true)) pop_to(cell);
    if (t == GUMBO_TAG_TR && in_table_scope(GUMBO_TAG_TR)) pop_to(last(GUMBO_TAG_TR));
  }
  // The + 1 keeps the table itself open. With table at 0, tbody at 1, tr at 2 and td at 3, a
  // <tfoot> pops down to one element.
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

  // The parser puts a row in a table section and a cell in a row, adding the elements the markup
  // leaves out; they count for the depth like the others.
  std::size_t implied = 0;
  // A cell directly in a table counts for three. With a limit of 10 and 8 elements open, 8 + 2
  // reaches the limit and the cell is cut; with 7 open, tbody, tr and td bring the depth to 10.
  if (t == GUMBO_TAG_TR || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH) {
    GumboTag top = stack_.empty() ? GUMBO_TAG_UNKNOWN : stack_.back().tag;
    bool cell = t != GUMBO_TAG_TR;
    if (top == GUMBO_TAG_TABLE) implied = cell ? 2 : 1;
    else if (cell && (top == GUMBO_TAG_TBODY || top == GUMBO_TAG_THEAD || top == GUMBO_TAG_TFOOT)) implied = 1;
  }

  // Raw text elements hold no markup, so they are never cut: their content stays text.
  if (!kRawText[t] && (stack_.size() + implied >= max_depth_ || (kFormatting[t] && !add_formatting(t, attrs)))) {
    // Only the tag goes; what it contains stays and lands in the enclosing element. The depth is
    // tested before add_formatting is called, so a tag cut for depth leaves no formatting entry.
    cut(tag_begin, tag_end);
    overflow_.push_back(text::ascii_lower(name));
    return;
  }
  // The implied elements are pushed from the outside in, the section before the row, as the parser
  // nests them.
  if (implied == 2 || (implied == 1 && t == GUMBO_TAG_TR)) push(GUMBO_TAG_TBODY, {}, false);
  if (implied >= 1 && t != GUMBO_TAG_TR) push(GUMBO_TAG_TR, {}, false);
  push(t, name, foreign);
}

// Finds the position `p` of the element that the tag closes; -1 means that the tag closes nothing.
void MarkupLimiter::end_tag(GumboTag t, std::string_view name, std::size_t tag_begin, std::size_t tag_end) {
  // The end tag of an element cut at the limit goes too.
  if (!overflow_.empty()) {
    std::string low = text::ascii_lower(name);
    std::size_t looked = 0;
    // The latest cut tag is matched first, and resize also forgets those cut after it. Looking at
    // no more than 64 names keeps the cost per end tag constant on deeply nested input.
    for (std::size_t i = overflow_.size(); i-- > 0 && looked < 64; ++looked) {
      if (overflow_[i] == low) {
        overflow_.resize(i);
        cut(tag_begin, tag_end);
        return;
      }
    }
  }
  // None of these closes an element in the model: the parser reads </br> as a <br>, and content
  // after </body> or </html> still goes into the open elements.
  if (t == GUMBO_TAG_BR || t == GUMBO_TAG_HTML || t == GUMBO_TAG_BODY) return;
  // The formatting entry goes even when the element is not in scope and nothing is popped.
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
    // The end tag of one heading level closes an open heading of another: </h3> ends an <h1>.
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: {
      long h = -1;
      for (GumboTag x : kHeadingTags) h = std::max(h, last(x));
      if (h >= 0 && h >= scope_end({})) p = h;
      break;
    }
    // Unknown elements share one tag value, so pos_ cannot tell them apart and their names are
    // compared down the stack, within the scope and for at most 64 entries.
    case GUMBO_TAG_UNKNOWN: {
      std::string low = text::ascii_lower(name);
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
  // Elements left open above `p` are closed with it: </div> after <div><section> pops both.
  if (p >= 0) pop_to(p);
}

// Each pass handles the text up to the next '<' and then the construct that starts there. Where a
// construct has no end, the scan stops, and the rest is recorded neither as text nor as a cut.
MarkupScan MarkupLimiter::run() {
  const std::size_t n = s_.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t lt = s_.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) {
      text(i, n);
      break;
    }
    text(i, lt);
    char c = s_[lt + 1];
    if (c == '!') {
      if (s_.compare(lt, 4, "<!--") == 0) {
        std::size_t k = lt + 4;
        // "<!-->" and "<!--->" are complete, empty comments. Looking for "-->" after them would
        // swallow the markup that follows.
        if (k < n && s_[k] == '>') { i = k + 1; continue; }
        if (k + 1 < n && s_[k] == '-' && s_[k + 1] == '>') { i = k + 2; continue; }
        std::size_t e = comment_end(s_, k);
        if (e == std::string_view::npos) break;
        i = e;
        continue;
      }
      // Outside svg and math the same characters open a bogus comment that ends at the first '>',
      // which the search below handles.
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
    if (name_begin >= n || !is_ascii_alpha(s_[name_begin])) {
      if (end) {
        // "</>" vanishes, while "</" before another character that is not a letter starts a bogus
        // comment up to the next '>'.
        if (name_begin < n && s_[name_begin] == '>') { i = name_begin + 1; continue; }
        std::size_t e = s_.find('>', name_begin);
        if (e == std::string_view::npos) break;
        i = e + 1;
        continue;
      }
      // This '<' is plain text, as in "a < b"; the scan goes on just after it.
      i = lt + 1;
      continue;
    }
    std::size_t name_end = name_begin;
    while (name_end < n && !is_html_space(s_[name_end]) && s_[name_end] != '/' && s_[name_end] != '>') ++name_end;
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
    // Has to be read before start_tag changes the stack. In svg a <style> or <title> has ordinary
    // markup inside, so the raw text search below must not run for it.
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
      // The name must end here: "</scripts>" does not end a script. The search then moves past
      // this "</".
      std::size_t after_name = k + until.size();
      if (iequal_prefix(s_, k, until) &&
          (after_name >= n || is_html_space(s_[after_name]) || s_[after_name] == '/' || s_[after_name] == '>'))
        break;
      k += 2;
    }
    if (k == std::string_view::npos) break;
    // The end tag is left for the next pass, which sends it through end_tag so that the element is
    // popped.
    i = k;
  }

  // Attribute cuts lie inside their tag and come before the tag's own cut; tags never overlap.
  std::sort(cuts_.begin(), cuts_.end());
  // Joins the sorted ranges in place; `kept` does not pass the range being read. A tag cut of 10
  // to 40 with an attribute cut of 25 to 39 inside it leaves only the first. apply_cuts relies on
  // ranges that ascend and do not overlap.
  std::size_t kept = 0;
  for (auto [from, to] : cuts_) {
    if (kept && from < cuts_[kept - 1].second) from = cuts_[kept - 1].second;
    if (to > from) cuts_[kept++] = {from, to};
  }
  cuts_.resize(kept);
  return {std::move(cuts_), std::move(text_)};
}

}  // namespace

MarkupScan scan_markup(std::string_view html, const MarkupLimits& limits) { return MarkupLimiter(html, limits).run(); }

// `scan` must come from the same `html`, as its cuts are offsets into it. No value means that
// nothing was cut and the caller can go on with its own text, without a copy.
std::optional<std::string> apply_cuts(std::string_view html, const MarkupScan& scan) {
  if (scan.cuts.empty()) return std::nullopt;
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  for (auto [from, to] : scan.cuts) {
    out.append(html.substr(at, from - at));
    at = to;
  }
  out.append(html.substr(at));
  return out;
}

// Scan and cut in one step, for callers that do not need the text ranges. As in apply_cuts, no
// value means that the markup is within the limits.
std::optional<std::string> cut_beyond_limits(std::string_view html, const MarkupLimits& limits) {
  return apply_cuts(html, scan_markup(html, limits));
}

}  // namespace pelinar::core::sanitizer
