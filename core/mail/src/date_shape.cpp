/*
 * Decides whether a Date value has the complete shape of a mail date, without computing the date
 * itself. Comments in parentheses are removed first, then the text is cut at blanks, line ends and
 * commas, and each token is sorted into one kind: time, number, zone, month or weekday. A token of
 * no known kind refuses the whole value at once. The verdict rests on how often each kind
 * occurred, not on the order of the tokens.
 */
#include "date_shape.hpp"

#include <array>
#include <string>
#include <vector>

namespace pelinar::core {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty text gives false, which is what refuses an empty hour as in ":30".
bool all_of(std::string_view s, bool (*f)(char)) {
  for (char c : s)
    if (!f(c)) return false;
  return !s.empty();
}

bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_word[i]) return false;
  return true;
}

// A name that starts with one of the three-letter words, as the date reader matches them
// ("Tue", "Tuesday", "Sept").
bool starts_with_word(std::string_view token, const std::array<std::string_view, 12>& words, std::size_t count) {
  if (token.size() < 3 || !all_of(token, is_letter)) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (equals_lower(token.substr(0, 3), words[i])) return true;
  return false;
}

// Sized like kMonths so that both fit starts_with_word; the last five entries stay empty, hence
// the count of 7 passed with it.
constexpr std::array<std::string_view, 12> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Zone names of RFC 5322 (obs-zone) and UTC.
bool is_zone_name(std::string_view token) {
  if (token.size() == 1) return is_letter(token[0]) && lower(token[0]) != 'j';  // military zones
  for (std::string_view z : {"ut", "utc", "gmt", "est", "edt", "cst", "cdt", "mst", "mdt", "pst", "pdt"})
    if (equals_lower(token, z)) return true;
  return false;
}

bool is_numeric_zone(std::string_view token) {
  return token.size() == 5 && (token[0] == '+' || token[0] == '-') && all_of(token.substr(1), is_digit);
}

// hh:mm or hh:mm:ss, one or two digits for the hour, two for the others.
bool is_time(std::string_view token) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t colon = token.find(':', start);
    // At the last part colon is npos; the huge count that results is cut by substr to the end of
    // the token.
    parts.push_back(token.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  // 60 seconds are let through for a leap second.
  const int limits[] = {23, 59, 60};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    // Must stand before stoi, which then gets one or two digits and cannot throw. "8:05" passes,
    // "8:5" does not.
    if (!all_of(p, is_digit) || p.size() > 2 || (i > 0 && p.size() != 2)) return false;
    if (std::stoi(std::string(p)) > limits[i]) return false;
  }
  return true;
}

// The value without comments; none when a comment is not closed.
bool strip_comments(std::string_view value, std::string& out) {
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Inside a comment a backslash takes the next character with it, so "\)" does not close the
    // comment.
    if (depth > 0 && c == '\\') {
      ++i;
      continue;
    }
    if (c == '(') {
      ++depth;
      // The blank keeps neighbours apart: "1994(x)08:12" becomes "1994 08:12", two tokens.
      out += ' ';
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return depth == 0;
}

}  // namespace

bool is_complete_date(std::string_view value) {
  std::string text;
  if (!strip_comments(value, text)) return false;
  std::vector<std::string_view> tokens;
  std::string_view rest = text;
  auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; };
  for (std::size_t i = 0; i < rest.size();) {
    while (i < rest.size() && separator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !separator(rest[i])) ++i;
    if (i > start) tokens.push_back(rest.substr(start, i - start));
  }
  int days = 0, months = 0, numbers = 0, times = 0, zones = 0;
  bool after_numeric_zone = false;
  for (std::string_view t : tokens) {
    bool follows_zone = after_numeric_zone;
    // Cleared at each token, so the leniency for an unknown zone name such as "CEST" reaches only
    // the token directly after the offset.
    after_numeric_zone = false;
    if (is_time(t)) {
      ++times;
    } else if (all_of(t, is_digit) && t.size() <= 4) {
      ++numbers;
    } else if (is_numeric_zone(t)) {
      ++zones;
      after_numeric_zone = true;
    } else if (is_zone_name(t)) {
      ++zones;
    } else if (starts_with_word(t, kMonths, 12)) {
      ++months;
    } else if (starts_with_word(t, kDays, 7)) {
      ++days;
    } else if (follows_zone && t.size() <= 5 && all_of(t, is_letter)) {
      continue;  // the zone's name after its offset
    } else {
      return false;
    }
  }
  // "Tue, 15 Nov 1994 08:12:31 +0000" counts 1 weekday, 1 month, 2 numbers, 1 time and 1 zone.
  // Weekday and zone may be absent; an empty value fails for want of a month.
  return days <= 1 && months == 1 && numbers == 2 && times == 1 && zones <= 1;
}

}  // namespace pelinar::core
