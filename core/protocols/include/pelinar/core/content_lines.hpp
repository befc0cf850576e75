// Content lines of vCard and iCalendar: the four small readers that the contact import and the
// calendar reader walk their texts with. There is no full vCard or iCalendar parser: callers go
// through the lines and pick the properties they use.
//
// None of them fails: a line without ":" gives nothing (the caller skips it), an unknown escape
// stays as written, a date of an odd length is passed through as an all-day date.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelinar::core {

// One logical line split: the name upper-cased (ASCII; a group prefix stays part of it:
// "ITEM1.EMAIL"), the parameters after the first ";" lower-cased ("" when none), the value as
// written.
struct ContentLine {
  std::string name;
  std::string params;
  std::string_view value;  // points into the line given to parse_content_line
};

// CR LF becomes LF (a lone CR stays), the text is split at LF, and a piece that begins with a
// blank or a tab continues the line before it without that one character. Empty pieces are lines.
std::vector<std::string> unfold_content_lines(std::string_view text);

// Splits at the first ":" (also one inside a quoted parameter); nothing without a ":".
std::optional<ContentLine> parse_content_line(std::string_view line);

// "\n" and "\N" give a line feed, "\," "\;" "\\" their character, each escape decoded once;
// any other backslash stays.
std::string unescape_text_value(std::string_view value);

// A DTSTART or DTEND reading: digits as written, no time zone applied (TZID and "Z" ignored).
struct IcalDate {
  std::string date;                 // "YYYY-MM-DD" for the usual forms
  std::optional<std::string> time;  // "HH:MM"
  bool all_day = false;
  bool operator==(const IcalDate&) const = default;
};
// `params` is the lower-cased parameter text of parse_content_line.
IcalDate parse_ical_date(std::string_view params, std::string_view value);

}  // namespace pelinar::core
