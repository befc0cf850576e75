#include "pelinar/core/sanitize.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "html_syntax.hpp"
#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"
#include "sanitize_held_text.hpp"
#include "sanitize_limit.hpp"
#include "sanitize_parse.hpp"
#include "sanitize_policy.hpp"
#include "sanitize_serialize.hpp"

namespace pelinar::core {

namespace {

using sanitizer::Policy;
using sanitizer::Serialized;
using sanitizer::escape_into;
using sanitizer::is_ascii_alpha;
using sanitizer::iequal_prefix;

// Generous for gumbo's attribute or element node with its strings and its slot in a vector.
constexpr std::size_t kMemoryPerAddedNode = 512;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
// What gumbo spends on a character of text it reads (the text node's buffer as it grows), for the
// runs it did not read.
constexpr std::size_t kMemoryPerHeldByte = 4;

// One parse of the bounded markup, written back with what the policy allows. Nothing when the
// parse goes over its memory budget.
std::optional<Serialized> parse_and_write(std::string_view html, const sanitizer::MarkupScan& scan, const Policy& p,
                                          bool hold_text) {
  sanitizer::ParseText input(html, scan, hold_text);
  sanitizer::BoundedParse parse(input.text());
  if (!parse.root()) return std::nullopt;
  Serialized out = sanitizer::serialize_allowed(parse.root(), p, html.size(), input.held());
  if (!out.held_text_intact) return out;
  // gumbo wraps a numeric reference beyond the 32-bit range around and can give a byte that is
  // not UTF-8, which the next parse would read as U+FFFD: it is written so at once.
  if (input.highest_reference() > kLastCodePoint && !unicode::is_valid_utf8(out.html))
    out.html = text::lossy_utf8(out.html);
  // The next parse builds the same tree (less what was dropped, plus what was added) within the
  // output's own, smaller budget: the output is final only when that certainly fits.
  std::size_t used = parse.memory_used() + input.held().held_bytes() * kMemoryPerHeldByte;
  std::size_t next_parse = used + used / 4 + out.added * kMemoryPerAddedNode;
  if (next_parse > sanitizer::BoundedParse::budget_for(out.html.size())) out.settled = false;
  return out;
}

// One round: bound the markup, parse it, write back what the policy allows. Long runs of text are
// held out of the parse; where the parser did not read them as text after all, the markup is
// parsed again as it is. `parses` counts the parses.
std::optional<Serialized> clean_round(std::string_view html, const Policy& p, bool hold_text, int& parses) {
  sanitizer::MarkupScan scan = sanitizer::scan_markup(html);
  ++parses;
  auto out = parse_and_write(html, scan, p, hold_text);
  if (out && !out->held_text_intact) {
    ++parses;
    out = parse_and_write(html, scan, p, false);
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
    if (!(is_ascii_alpha(c) || c == '/' || c == '!' || c == '?')) {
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
  // Every sequence that is not UTF-8 becomes U+FFFD, as the parser reads it.
  std::string valid = text::lossy_utf8(text);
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

struct Cleaned {
  std::string html;
  int parses = 0;
};

// One parse for every ordinary mail: the serializer writes what the parser builds from its own
// output, so the output is already a fixed point. Where the serializer cannot vouch for that
// (markup that only an unwrapped element held in place, such as <p> inside a <button> inside a
// <p>, or markup near the pre-parse limits), the output is parsed again until it settles; markup
// that keeps changing is given back as text.
Cleaned sanitize_with(std::string_view html, const Policy& p, bool hold_text = true) {
  int parses = 0;
  auto first = clean_round(html, p, hold_text, parses);
  if (!first) return {text_fallback(html), parses};
  if (first->settled) return {std::move(first->html), parses};
  std::string current = std::move(first->html);
  for (int round = 2; round <= 5; ++round) {
    auto next = clean_round(current, p, hold_text, parses);
    if (!next) return {text_fallback(current), parses};
    if (next->html == current || next->settled) return {std::move(next->html), parses};
    current = std::move(next->html);
  }
  return {text_fallback(current), parses};
}

}  // namespace

std::string sanitize_html_keep_style(std::string_view html) {
  return sanitize_with(html, sanitizer::display_policy()).html;
}

std::string sanitize_signature_html(std::string_view html) {
  return sanitize_with(html, sanitizer::signature_policy()).html;
}

namespace sanitize_detail {

namespace {
const Policy& policy(bool signature) { return signature ? sanitizer::signature_policy() : sanitizer::display_policy(); }
}  // namespace

std::string url_scheme(std::string_view value) { return sanitizer::url_scheme(value); }

std::string limit_markup(std::string_view html, std::size_t max_depth, std::size_t max_attributes,
                         std::size_t max_formatting) {
  auto cut = sanitizer::cut_beyond_limits(html, {max_depth, max_attributes, max_formatting});
  return cut ? std::move(*cut) : std::string(html);
}

std::string sanitize_once(std::string_view html, bool signature_policy_wanted) {
  int parses = 0;
  auto r = clean_round(html, policy(signature_policy_wanted), true, parses);
  return r ? std::move(r->html) : text_fallback(html);
}

std::string sanitize_reading_all_text(std::string_view html, bool signature_policy_wanted) {
  return sanitize_with(html, policy(signature_policy_wanted), false).html;
}

int parses_needed(std::string_view html, bool signature_policy_wanted) {
  return sanitize_with(html, policy(signature_policy_wanted)).parses;
}

}  // namespace sanitize_detail

}  // namespace pelinar::core
