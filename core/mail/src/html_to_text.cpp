/*
 * Turns HTML into plain text, and decodes character references for that and for other callers.
 * html_to_plain_text first drops the tags, writing line breaks for some of them, then decodes
 * references, and last strips white space from line ends and from the whole text. Decoding must
 * come after the tags are gone: "&lt;b&gt;" then ends up as the visible text "<b>" instead of
 * being taken for a tag. The reference tables come from html_entities.inc, which is included below
 * the two structs because its entries use them.
 */
#include "pelinar/core/html_to_text.hpp"

#include <algorithm>
#include <cstdint>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

struct NamedReference {
  std::string_view name;
  std::string_view value;
};
struct NumericOverride {
  char32_t code;
  std::string_view value;
};

#include "html_entities.inc"

// Binary search, so the table must stay sorted by name in byte order. An empty result means "not
// found".
std::string_view find_named(std::string_view name) {
  auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                             [](const NamedReference& r, std::string_view n) { return r.name < n; });
  if (it != std::end(kNamedReferences) && it->name == name) return it->value;
  return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
// Call it with a hex digit. Setting bit 0x20 lower-cases a letter, so 'F' becomes 'f' and gives 5
// + 10 = 15.
int hex_value(char c) { return is_dec(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// A numeric reference's value; anything past U+10FFFF stays past it.
void numeric_reference(std::string& out, char32_t num) {
  // The overrides come first, so a listed code gets its replacement whatever the checks below
  // would do with it.
  for (const auto& o : kNumericOverrides)
    if (o.code == num) {
      out += o.value;
      return;
    }
  if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
    unicode::append_utf8(out, unicode::kReplacement);
    return;
  }
  // binary_search needs kDroppedCodePoints in ascending order. A code found there adds nothing to
  // the text.
  if (std::binary_search(std::begin(kDroppedCodePoints), std::end(kDroppedCodePoints), num)) return;
  unicode::append_utf8(out, num);
}

bool tag_breaks_line(std::string_view name) {
  static constexpr std::string_view kBreaking[] = {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4"};
  return std::find(std::begin(kBreaking), std::end(kBreaking), name) != std::end(kBreaking);
}

// Takes the text between "<" and ">". Leading slashes are skipped, so a closing tag breaks the
// line like its opening one: "<p>a</p>" gives a line break, "a" and another line break.
void handle_tag(std::string_view tag, std::string& out) {
  std::size_t start = tag.find_first_not_of('/');
  if (start == std::string_view::npos) return;
  tag.remove_prefix(start);
  std::size_t end = 0;
  // The name ends at the first white space, which leaves attributes out of the comparison.
  while (end < tag.size()) {
    auto d = unicode::decode(tag, end);
    if (unicode::is_white_space(d.cp)) break;
    end += d.len;
  }
  std::string name = unicode::to_lower(tag.substr(0, end));
  if (!tag_breaks_line(name)) return;
  out += '\n';
  if (name == "li") out += "\u2022 ";
}

}  // namespace

std::string decode_html_references(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::size_t p = amp + 1;
    if (p < s.size() && s[p] == '#') {
      bool hex = p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X');
      std::size_t d = p + (hex ? 2 : 1), e = d;
      char32_t num = 0;
      while (e < s.size() && (hex ? is_hex(s[e]) : is_dec(s[e]))) {
        // Once past U+10FFFF the number stops growing, so a long run of digits cannot overflow it,
        // while the loop still consumes them.
        if (num <= 0x10FFFF) num = num * (hex ? 16 : 10) + static_cast<char32_t>(hex ? hex_value(s[e]) : s[e] - '0');
        ++e;
      }
      if (e == d) {  // "&#" or "&#x" without digits: no reference
        out += '&';
        i = p;
        continue;
      }
      if (e < s.size() && s[e] == ';') ++e;
      numeric_reference(out, num);
      i = e;
      continue;
    }
    // A name: up to 32 characters that are none of tab, line feed, form feed, space, "<", "&",
    // "#", ";", then an optional ";".
    std::size_t e = p, chars = 0;
    // Counts characters, not bytes, and steps over whole ones, so the limit of 32 cannot cut a
    // character in two.
    while (e < s.size() && chars < 32) {
      char c = s[e];
      if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';') break;
      e += unicode::decode(s, e).len;
      ++chars;
    }
    if (e == p) {
      out += '&';
      i = p;
      continue;
    }
    if (e < s.size() && s[e] == ';') ++e;
    // The ";" is part of the name looked up, so forms with and without it are separate table
    // entries.
    std::string_view name = s.substr(p, e - p);
    if (auto v = find_named(name); !v.empty()) {
      out += v;
    } else {
      // The longest known prefix of at least two characters; the rest stays as written.
      bool found = false;
      // The full name has just failed, so the search starts one byte shorter. With "not" in the
      // table, "&notit;" tries "notit", "noti", then "not", and leaves "it;" as text.
      for (std::size_t x = name.size() - 1; x >= 2 && x < name.size(); --x) {
        if (auto pv = find_named(name.substr(0, x)); !pv.empty()) {
          out += pv;
          out += name.substr(x);
          found = true;
          break;
        }
      }
      if (!found) {
        out += '&';
        out += name;
      }
    }
    // Continues behind the reference, so decoded output is not decoded a second time.
    i = e;
  }
  return out;
}

std::string html_to_plain_text(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  std::string tag;
  bool in_tag = false;
  // Going byte by byte is sound in UTF-8, where "<" and ">" do not occur inside longer characters.
  // A tag still open at the end of the input is dropped.
  for (char c : html) {
    if (c == '<') {
      in_tag = true;  // also inside a tag: the unfinished one is dropped
      tag.clear();
    } else if (in_tag) {
      if (c == '>') {
        handle_tag(tag, text);
        in_tag = false;
      } else {
        tag += c;
      }
    } else {
      text += c;
    }
  }

  std::string decoded = decode_html_references(text);
  // Lines without their trailing white space (a CR before the line feed goes with it).
  std::string out;
  out.reserve(decoded.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = decoded.find('\n', start);
    std::string_view line(decoded.data() + start, (lf == std::string::npos ? decoded.size() : lf) - start);
    std::size_t end = line.size();
    while (end > 0) {
      // Steps back by whole characters, so white space of several bytes is recognised too.
      std::size_t prev = unicode::retreat_chars(line, end, 1);
      if (!unicode::is_white_space(unicode::decode(line, prev).cp)) break;
      end = prev;
    }
    out.append(line.substr(0, end));
    if (lf == std::string::npos) break;
    out += '\n';
    start = lf + 1;
  }
  // Also removes the line breaks that block tags put at the very start and end.
  return std::string(unicode::trim(out));
}

}  // namespace pelinar::core
