// What a browser could run in an HTML text: the property check of sanitizer output used by the
// sanitizer tests and its fuzz target. The text is parsed with the same HTML5 parser (gumbo),
// as a document and as a fragment, and the trees are walked; nothing is searched as a string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace pelinar::test {

// Folds only A to Z, whatever the locale, so UTF-8 bytes pass through unchanged.
inline std::string lower_ascii_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The URL with C0 controls and spaces stripped at both ends and tabs/newlines removed, lower-case.
inline std::string normalized_url(std::string_view v) {
  // The casts matter where char is signed: bytes of UTF-8 letters would be negative there, count
  // as <= 0x20 and be stripped. A value of blanks alone ends with b == e and gives "".
  std::size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= 0x20) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i)
    if (v[i] != '\t' && v[i] != '\n' && v[i] != '\r') out += v[i];
  return lower_ascii_copy(out);
}

// Plain prefix tests suffice because the value is normalized first: " Java\tScript:x" becomes
// "javascript:x" and is caught. A data: URL counts as dangerous unless its type starts with
// image/, so "data:text/html,x" and "data:,x" are both reported.
inline bool dangerous_url(std::string_view value) {
  std::string u = normalized_url(value);
  if (u.starts_with("javascript:") || u.starts_with("vbscript:") || u.starts_with("livescript:")) return true;
  if (u.starts_with("data:")) {
    std::string_view rest = std::string_view(u).substr(5);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return !rest.starts_with("image/");
  }
  return false;
}

// The comparison is exact, so the caller must pass the name already in lower case.
inline bool is_url_attribute_name(std::string_view n) {
  static constexpr std::string_view kUrlAttributes[] = {
      "href", "src", "action", "formaction", "xlink:href", "cite", "background", "poster", "data", "srcset",
      "lowsrc", "dynsrc", "ping", "codebase", "manifest", "longdesc", "usemap", "icon", "profile", "classid",
      "archive", "itemtype", "content"};
  for (auto a : kUrlAttributes)
    if (n == a) return true;
  return false;
}

// One line per problem found; empty when nothing in the tree can run script or load a document.
inline std::vector<std::string> script_vectors_in_tree(const GumboNode* root) {
  static constexpr std::string_view kForbidden[] = {"script", "iframe", "object", "embed", "base", "meta", "link",
                                                   "frame", "frameset", "applet", "form", "input", "button",
                                                   "textarea", "select", "svg", "math", "template", "noscript",
                                                   "animate", "set", "foreignobject", "use", "portal", "param"};
  std::vector<std::string> problems;
  // An explicit stack replaces recursion, so deeply nested mail cannot exhaust the call stack. The
  // last child is popped first, so problems do not come out in document order.
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    const GumboVector* children = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) {
      children = &n->v.document.children;
    } else if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) {
      const GumboElement& e = n->v.element;
      // Gumbo has no normalized name for a tag it doesn't know, so the name is cut from the source
      // text: "<Portal src=x>" is trimmed to "Portal" and lowered to "portal", which kForbidden
      // can then match.
      std::string name = e.tag == GUMBO_TAG_UNKNOWN
                             ? [&] {
                                 GumboStringPiece piece = e.original_tag;
                                 gumbo_tag_from_original_text(&piece);
                                 return lower_ascii_copy(std::string_view(piece.data, piece.length));
                               }()
                             : std::string(gumbo_normalized_tagname(e.tag));
      // Catches SVG and MathML descendants that kForbidden doesn't list, such as a path; an svg
      // element itself yields two lines, one here and one from the list.
      if (e.tag_namespace != GUMBO_NAMESPACE_HTML) problems.push_back("element outside HTML: " + name);
      for (auto f : kForbidden)
        if (name == f) problems.push_back("element: " + name);
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        std::string an = lower_ascii_copy(a->name);
        // Tests the prefix instead of a list of events, so handlers unknown to this code are
        // reported too.
        if (an.starts_with("on")) problems.push_back("event handler: " + name + " " + an);
        if (is_url_attribute_name(an) && dangerous_url(a->value))
          problems.push_back("script URL: " + name + " " + an + "=" + a->value);
        if (an == "http-equiv") problems.push_back("http-equiv on " + name);
      }
      children = &e.children;
    }
    // Text and comment nodes leave children null and end their branch here.
    if (children)
      for (unsigned i = 0; i < children->length; ++i) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
  return problems;
}

// Parses twice because the HTML5 rules build different trees for a page and for content set inside
// a div. A script element found both ways gives two lines, told apart by their prefix.
inline std::vector<std::string> script_vectors(std::string_view html) {
  std::vector<std::string> all;
  for (bool fragment : {false, true}) {
    GumboOptions o = kGumboDefaultOptions;
    if (fragment) {
      o.fragment_context = GUMBO_TAG_DIV;
      o.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    GumboOutput* out = gumbo_parse_with_options(&o, html.data(), html.size());
    // The problems are strings of their own, so they outlive the tree destroyed next.
    for (auto& p : script_vectors_in_tree(out->document)) all.push_back((fragment ? "[fragment] " : "[document] ") + p);
    gumbo_destroy_output(&o, out);
  }
  return all;
}

}  // namespace pelinar::test
