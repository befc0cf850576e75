/*
 * Takes folded "NAME;params:value" text apart in stages. The text is first unfolded into whole
 * lines, each line is split at its first colon, and the value then goes through the text unescaper
 * or the date reader, whichever suits the property. Splitting upper-cases names and lower-cases
 * parameters, and the date reader relies on that when it looks for a date-only parameter. No state
 * is kept between calls.
 */
#include "pelinar/core/content_lines.hpp"

#include "pelinar/core/text.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// "20260305" → "2026-03-05"; the caller has checked that the 8 bytes are ASCII.
std::string dashed_date(std::string_view eight) {
  std::string d;
  d.reserve(10);
  d.append(eight.substr(0, 4)).append("-").append(eight.substr(4, 2)).append("-").append(eight.substr(6, 2));
  return d;
}

// Compares whole parameters in lower case, as parse_content_line leaves them: "tzid=x;value=date"
// matches on the second round, "value=date-time" does not match.
bool has_param_value_date(std::string_view params) {
  while (true) {
    auto semi = params.find(';');
    if (params.substr(0, semi) == "value=date") return true;
    if (semi == std::string_view::npos) return false;
    params.remove_prefix(semi + 1);
  }
}

}  // namespace

std::vector<std::string> unfold_content_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (true) {
    std::size_t lf = text.find('\n', pos);
    std::string_view piece = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // The CR of a CR LF pair belongs to the line break; a lone CR elsewhere stays.
    if (lf != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    // Only the one folding character is dropped, so "SUMM", line break, " ARY:x" gives
    // "SUMMARY:x". A blank at the very start of the text has no line to continue and is kept.
    if (!lines.empty() && !piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
      lines.back().append(piece.substr(1));
    } else {
      lines.emplace_back(piece);
    }
    // Text that ends with a line break leaves a last empty line, and empty text gives one empty
    // line; parse_content_line turns both away for want of a colon.
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return lines;
}

std::optional<ContentLine> parse_content_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = line.substr(0, colon);
  auto semi = head.find(';');
  ContentLine out;
  std::string_view name = head.substr(0, semi);
  out.name.reserve(name.size());
  for (char c : name) out.name += ascii_upper(c);
  if (semi != std::string_view::npos) {
    std::string_view params = head.substr(semi + 1);
    out.params.reserve(params.size());
    for (char c : params) out.params += text::ascii_lower(c);
  }
  out.value = line.substr(colon + 1);
  return out;
}

std::string unescape_text_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Both characters of an escape are consumed together, so an escaped backslash followed by "n"
    // stays a backslash and an "n". Before any other character, or at the end of the value, the
    // backslash is kept.
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[i + 1];
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == ',' || n == ';' || n == '\\') {
        out += n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

IcalDate parse_ical_date(std::string_view params, std::string_view value) {
  value = unicode::trim(value);
  std::size_t chars = unicode::char_count(value);
  IcalDate out;
  if (has_param_value_date(params) || chars == 8) {
    out.all_day = true;
    // A value too short or not ASCII cannot be cut into its parts: it stands as written.
    out.date = value.size() >= 8 && all_ascii(value.substr(0, 8)) ? dashed_date(value.substr(0, 8)) : std::string(value);
    return out;
  }
  // "20260305T143000" gives 2026-03-05 and 14:30: the separator at index 8 is skipped, and seconds
  // or a trailing "Z" are left out. The first 13 bytes must be ASCII because the cuts are made by
  // byte while the length is counted in characters.
  if (chars >= 15 && all_ascii(value.substr(0, 13))) {
    out.date = dashed_date(value.substr(0, 8));
    out.time = std::string(value.substr(9, 2)) + ":" + std::string(value.substr(11, 2));
    return out;
  }
  // Other lengths, such as 9 to 14 characters, are kept as written and count as all-day.
  out.date = std::string(value);
  out.all_day = true;
  return out;
}

}  // namespace pelinar::core
