// Reading RFC 3339 date-times with an offset ("2026-03-01T10:00:00.250Z",
// "2026-03-01T10:00:00+01:00"), as the front end sends send and snooze times.
//
// The date and time are separated by "T", "t" or a blank; the fraction may have any number of
// digits (kept to the nanosecond); the offset is "Z", "z" or ±HH:MM. The messages are the ones a
// user sees after "čas: ": "premature end of input", "input contains invalid characters",
// "trailing input", "input is out of range".
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace pelinar::core {

std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text);

}  // namespace pelinar::core
