/*
 * Decides which elements, attributes and URLs sanitized markup may keep. Two policies grow from
 * one common base, each built once on first use and then shared as a constant; they differ in how
 * they treat style elements and tel: links. Attribute names are judged by tag alone, the same
 * under both policies, while a URL value is first reduced to the form a browser would read and
 * then judged by its scheme. Whatever no list names is refused, except that a URL without a scheme
 * passes.
 */
#include "sanitize_policy.hpp"

namespace pelinar::core::sanitizer {

namespace {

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
// Pins the length of the list, so adding or removing a tag fails to compile until the number is
// changed on purpose. A tag listed twice would count twice yet set the same flag.
static_assert(std::size(kBaseTags) == 75);

// Script and style start out as removed together with their content; a policy that wants either
// one back must clear that flag as well as set keep.
Policy base_policy() {
  Policy p;
  for (GumboTag t : kBaseTags) p.keep[t] = true;
  p.drop_with_content[GUMBO_TAG_SCRIPT] = true;
  p.drop_with_content[GUMBO_TAG_STYLE] = true;
  return p;
}

// These names pass on every tag. The comparison is exact, so names must arrive in lower case:
// "STYLE" would not match.
bool generic_attribute(std::string_view a) {
  static constexpr std::string_view kGeneric[] = {"lang",  "title",   "style",  "class", "align",
                                                  "valign", "width",  "height", "bgcolor", "color",
                                                  "border", "cellpadding", "cellspacing"};
  for (auto g : kGeneric)
    if (a == g) return true;
  return false;
}

// Adds to the generic list and never narrows it: "align" or "width" passes on every tag through
// that list, so taking it out of a case here does not forbid it.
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

// The URL as a browser's URL parser sees it before reading the scheme: C0 controls and spaces
// stripped at both ends, tabs and newlines removed everywhere.
std::string browser_url_form(std::string_view v) {
  // The unsigned cast in both loops matters where char is signed: a UTF-8 byte of 0x80 or above
  // would otherwise be negative, compare below 0x20 and be stripped. A value of blanks alone ends
  // with b == e and gives an empty string.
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
    bool alpha = is_ascii_alpha(c);
    bool more = alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (scheme.empty() ? alpha : more) {
      scheme += text::ascii_lower(c);
      continue;
    }
    if (c == ':' && !scheme.empty()) return scheme;
    return {};
  }
  return {};
}

}  // namespace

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
  // Style keeps the base's removal with content here, unlike in display_policy().
  static const Policy p = [] {
    Policy q = base_policy();
    q.keep[GUMBO_TAG_FONT] = true;
    q.tel = true;
    return q;
  }();
  return p;
}

bool attribute_allowed(GumboTag tag, std::string_view name) {
  return generic_attribute(name) || element_attribute(tag, name);
}

bool is_url_attribute(std::string_view a) { return a == "href" || a == "src" || a == "cite"; }

// Works on the browser's form throughout, so "java\tscript:x" is read as "javascript" and falls to
// the final refusal.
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
    // Cuts at the first comma, leaving the media type and its parameters:
    // "data:image/png;base64,AAAA" gives "image/png;base64". Without a comma, find() returns npos
    // and the whole rest is kept.
    rest = rest.substr(0, rest.find(','));
    std::size_t b = 0;
    while (b < rest.size() && (rest[b] == ' ' || rest[b] == '\f')) ++b;
    return iequal_prefix(rest, b, "image/");
  }
  return false;
}

// Reads the value exactly as url_allowed() does, so both agree on the scheme; empty for a relative
// URL.
std::string url_scheme(std::string_view value) { return scheme_of(browser_url_form(value)); }

}  // namespace pelinar::core::sanitizer
