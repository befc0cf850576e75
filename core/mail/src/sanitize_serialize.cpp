#include "sanitize_serialize.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "html_syntax.hpp"
#include "sanitize_limit.hpp"

namespace pelinar::core::sanitizer {

namespace {

// The pre-parse bound cuts the written text only where its model of the stack reaches a limit.
// Every element is written with its tags, so the model pops no element the parser keeps open:
// it holds at most the elements written, and its formatting list at most those counted here.
constexpr MarkupLimits kLimits;

bool is_void(GumboTag t) {
  return t == GUMBO_TAG_AREA || t == GUMBO_TAG_BR || t == GUMBO_TAG_COL || t == GUMBO_TAG_HR || t == GUMBO_TAG_IMG ||
         t == GUMBO_TAG_WBR;
}

// Elements whose content the parser reads in a table mode: only sections, rows, cells,
// whitespace and <style> stay inside; anything else is moved out before the table.
bool is_table_context(GumboTag t) {
  return t == GUMBO_TAG_TABLE || t == GUMBO_TAG_TBODY || t == GUMBO_TAG_THEAD || t == GUMBO_TAG_TR ||
         t == GUMBO_TAG_COLGROUP;
}

// The elements that end the button scope an open <p> is looked for in.
bool ends_button_scope(GumboTag t) {
  return t == GUMBO_TAG_HTML || t == GUMBO_TAG_TABLE || t == GUMBO_TAG_TD || t == GUMBO_TAG_TH ||
         t == GUMBO_TAG_CAPTION || t == GUMBO_TAG_APPLET || t == GUMBO_TAG_MARQUEE || t == GUMBO_TAG_OBJECT ||
         t == GUMBO_TAG_TEMPLATE || t == GUMBO_TAG_BUTTON;
}

// An <li> (<dd>, <dt>) start tag looks for an open one to close up to the first of these.
bool ends_list_item_search(GumboTag t) {
  return kSpecial[t] && t != GUMBO_TAG_ADDRESS && t != GUMBO_TAG_DIV && t != GUMBO_TAG_P;
}

// What a ruby start tag's "generate implied end tags" would close (rtc kept in for <rt> and
// <rp> too: the check may only be stricter than the parser).
bool closed_by_ruby_tags(GumboTag t) {
  return t == GUMBO_TAG_DD || t == GUMBO_TAG_DT || t == GUMBO_TAG_LI || t == GUMBO_TAG_P || t == GUMBO_TAG_RB ||
         t == GUMBO_TAG_RP || t == GUMBO_TAG_RT || t == GUMBO_TAG_RTC;
}

// What the parser knows, at an element of the written text, when it reads that element's next
// child: enough to tell whether the child lands where it was written. Every element is written
// with its end tag, so nothing else moves it.
struct OpenElement {
  GumboTag tag;
  const char* end_tag;      // null for the root
  bool implied_body;        // a <tbody> written around rows that had none
  bool p_in_button_scope;   // a start tag that closes <p> would close one here
  bool li_closable;         // an <li> start tag would close an open <li>
  bool dd_dt_closable;      // the same for <dd> and <dt>
  bool a_active;            // an <a> is on the list of active formatting elements after its last marker
  std::uint32_t formatting; // formatting elements open since the last marker
  std::uint32_t depth;
};

OpenElement child_of(const OpenElement& parent, GumboTag t, const char* end_tag) {
  return {t,
          end_tag,
          false,
          t == GUMBO_TAG_P || (parent.p_in_button_scope && !ends_button_scope(t)),
          t == GUMBO_TAG_LI || (parent.li_closable && !ends_list_item_search(t)),
          t == GUMBO_TAG_DD || t == GUMBO_TAG_DT || (parent.dd_dt_closable && !ends_list_item_search(t)),
          t == GUMBO_TAG_A || (parent.a_active && !kMarker[t]),
          kMarker[t] ? 0 : parent.formatting + (kFormatting[t] ? 1 : 0),
          parent.depth + 1};
}

// Whether the parser, with `parent` the current node, inserts a `t` start tag right there.
bool lands_in(const OpenElement& parent, GumboTag t) {
  switch (t) {
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD:
      return parent.tag == GUMBO_TAG_TABLE;
    case GUMBO_TAG_TR: return parent.tag == GUMBO_TAG_TBODY || parent.tag == GUMBO_TAG_THEAD;
    case GUMBO_TAG_TD: case GUMBO_TAG_TH: return parent.tag == GUMBO_TAG_TR;
    case GUMBO_TAG_COL: return parent.tag == GUMBO_TAG_COLGROUP;
    default: break;
  }
  if (is_table_context(parent.tag)) return t == GUMBO_TAG_STYLE && parent.tag != GUMBO_TAG_COLGROUP;
  // <table> is left out: the written text has no doctype, so it is read in quirks mode, where a
  // table does not close an open <p>.
  if (kClosesP[t] && t != GUMBO_TAG_TABLE && parent.p_in_button_scope) return false;
  if (kHeading[t] && kHeading[parent.tag]) return false;
  if (t == GUMBO_TAG_LI && parent.li_closable) return false;
  if ((t == GUMBO_TAG_DD || t == GUMBO_TAG_DT) && parent.dd_dt_closable) return false;
  if (t == GUMBO_TAG_A && parent.a_active) return false;
  if ((t == GUMBO_TAG_RP || t == GUMBO_TAG_RT || t == GUMBO_TAG_RTC) && closed_by_ruby_tags(parent.tag)) return false;
  return true;
}

bool is_blank(std::string_view s) {
  for (char c : s)
    if (!is_html_space(c) && c != '\0') return false;
  return true;
}

// The bytes escape_into() looks at more closely: markup characters, CR, NUL, controls and the
// lead bytes of NBSP and of the noncharacters; every other byte is copied as it is.
constexpr std::array<bool, 256> kMayNeedEscape = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'&', '<', '>', '"', '\r', '\0', '\x7F'}) t[c] = true;
  for (unsigned c = 0x01; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\f';
  t['\r'] = true;
  t[0xC2] = t[0xEF] = true;
  for (unsigned c = 0xF0; c <= 0xF4; ++c) t[c] = true;
  return t;
}();

// Text of a kept <style>: written as it is, except that nothing may end the element early.
void raw_text_into(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\0') continue;
    out += c;
    if (c == '<' && i + 1 < s.size() && s[i + 1] == '/') out += '\\';
  }
}

const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  return &n->v.element.children;
}

class Serializer {
 public:
  Serializer(const Policy& p, std::string& out, HeldText& held) : policy_(p), out_(out), held_(held) {
    open_.push_back({GUMBO_TAG_BODY, nullptr, false, false, false, false, false, 0, 0});
  }

  // Walks the tree with its own stack: nesting depth costs heap, never C stack.
  void run(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next;
      bool kept;  // written with its tags (else unwrapped)
      bool raw;   // inside a kept <style>
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, false, false});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const GumboVector* children = children_of(f.node);
      if (f.next >= children->length) {
        if (f.kept) end_element();
        stack.pop_back();
        continue;
      }
      const auto* c = static_cast<const GumboNode*>(children->data[f.next++]);
      bool raw = f.raw;
      switch (c->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          text(c->v.text.text, raw);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& e = c->v.element;
          GumboTag t = e.tag;
          if (t < GUMBO_TAG_LAST && policy_.drop_with_content[t]) {
            if (!held_.empty()) mark_held_text(c);
            break;
          }
          bool keep = c->type == GUMBO_NODE_ELEMENT && e.tag_namespace == GUMBO_NAMESPACE_HTML && t < GUMBO_TAG_LAST &&
                      policy_.keep[t];
          if (!keep) {
            stack.push_back({c, 0, false, raw});
            break;
          }
          start_element(e);
          if (!is_void(t)) stack.push_back({c, 0, true, t == GUMBO_TAG_STYLE});
          break;
        }
        default:  // comments and the document node's kin
          break;
      }
    }
  }

  bool settled() const { return settled_; }
  std::size_t added() const { return added_; }

 private:
  void text(std::string_view s, bool raw) {
    if (!held_.empty() && HeldText::has_stand_in(s)) s = held_.expand(s, expanded_);
    // Nothing may start with blanks: a document's parser drops them, so they would not survive
    // a second round.
    if (out_.empty()) {
      std::size_t k = 0;
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\f' || s[k] == '\r')) ++k;
      s.remove_prefix(k);
    }
    if (s.empty()) return;
    if (!raw && !is_blank(s)) {
      if (open_.back().implied_body) close_implied_body();
      if (is_table_context(open_.back().tag)) settled_ = false;  // the parser moves it before the table
    }
    if (after_pre_ && s.front() == '\n') out_ += '\n';  // the parser drops one newline right after <pre>
    after_pre_ = false;
    if (raw) raw_text_into(out_, s);
    else escape_into(out_, s, false);
  }

  // Text inside content that is dropped still has to account for its stand-ins.
  void mark_held_text(const GumboNode* dropped) {
    std::vector<const GumboNode*> pending{dropped};
    while (!pending.empty()) {
      const GumboNode* n = pending.back();
      pending.pop_back();
      if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
        const GumboVector& children = n->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) pending.push_back(static_cast<const GumboNode*>(children.data[i]));
      } else if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
        held_.mark(n->v.text.text);
      }
    }
  }

  void start_element(const GumboElement& e) {
    GumboTag t = e.tag;
    if (open_.back().implied_body && t != GUMBO_TAG_TR && t != GUMBO_TAG_STYLE) close_implied_body();
    if (t == GUMBO_TAG_TR && open_.back().tag == GUMBO_TAG_TABLE) open_implied_body();
    const OpenElement& parent = open_.back();
    if (!lands_in(parent, t) || parent.depth >= kLimits.max_depth ||
        (kFormatting[t] && parent.formatting >= kLimits.max_formatting))
      settled_ = false;
    write_start_tag(e);
    after_pre_ = t == GUMBO_TAG_PRE;
    if (!is_void(t)) open_.push_back(child_of(parent, t, gumbo_normalized_tagname(t)));
  }

  void end_element() {
    while (open_.back().implied_body) close_implied_body();
    out_ += "</";
    out_ += open_.back().end_tag;
    out_ += '>';
    after_pre_ = false;
    open_.pop_back();
  }

  // Rows directly in a <table> (a <tfoot> around them was unwrapped) get the <tbody> the parser
  // would give them; whitespace and <style> after them stay inside it, as in the parser.
  void open_implied_body() {
    out_ += "<tbody>";
    ++added_;
    OpenElement body = child_of(open_.back(), GUMBO_TAG_TBODY, "tbody");
    body.implied_body = true;
    open_.push_back(body);
  }

  void close_implied_body() {
    out_ += "</tbody>";
    open_.pop_back();
  }

  void write_start_tag(const GumboElement& e) {
    GumboTag t = e.tag;
    out_ += '<';
    out_ += gumbo_normalized_tagname(t);
    for (unsigned i = 0; i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      std::string_view name = a->name;
      if (!attribute_allowed(t, name)) continue;
      if (is_url_attribute(name) && !url_allowed(a->value, policy_)) continue;
      out_ += ' ';
      out_ += name;
      out_ += "=\"";
      escape_into(out_, a->value, true);
      out_ += '"';
    }
    if (t == GUMBO_TAG_A) {
      out_ += " rel=\"noopener noreferrer\"";
      ++added_;
    }
    out_ += '>';
  }

  const Policy& policy_;
  std::string& out_;
  HeldText& held_;
  std::string expanded_;           // text with its held runs back in place
  std::vector<OpenElement> open_;  // the written elements still open, the root first
  bool after_pre_ = false;
  bool settled_ = true;
  std::size_t added_ = 0;
};

}  // namespace

void escape_into(std::string& out, std::string_view s, bool attribute) {
  constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::size_t run = 0;  // start of the stretch not yet written
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto byte = static_cast<unsigned char>(s[i]);
    if (!kMayNeedEscape[byte]) continue;
    const char* rep = nullptr;
    std::size_t width = 1;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '\r': rep = "&#13;"; break;
      case '\0': rep = ""; break;
      case '"':
        if (attribute) rep = "&quot;";
        break;
      default: {
        // A character reference can give a code point that the parser replaces by U+FFFD when it
        // reads the character itself: it is written as the parser would read it back.
        std::size_t n = noncharacter_width(s, i);
        if (n) {
          rep = kReplacement;
          width = n;
        } else if (byte == 0xC2 && i + 1 < s.size() && s[i + 1] == '\xA0') {
          rep = "&nbsp;";
          width = 2;
        }
        break;
      }
    }
    if (!rep) continue;
    out.append(s.substr(run, i - run));
    out += rep;
    i += width - 1;
    run = i + 1;
  }
  out.append(s.substr(run));
}

Serialized serialize_allowed(const GumboNode* root, const Policy& p, std::size_t size_hint, HeldText& held) {
  Serialized result;
  result.html.reserve(size_hint);
  Serializer writer(p, result.html, held);
  writer.run(root);
  result.settled = writer.settled();
  result.added = writer.added();
  result.held_text_intact = held.each_met_once();
  return result;
}

}  // namespace pelinar::core::sanitizer
