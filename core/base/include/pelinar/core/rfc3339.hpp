// RFC 3339 date-times: reading them with an offset ("2026-03-01T10:00:00.250Z",
// "2026-03-01T10:00:00+01:00"), as the front end sends send and snooze times, and writing them in
// UTC as the stored documents and the cache carry them; the civil calendar both need.
//
// The date and time are separated by "T", "t" or a blank; the fraction may have any number of
// digits (kept to the nanosecond); the offset is "Z", "z" or ±HH:MM. The messages are the ones a
// user sees after "čas: ": "premature end of input", "input contains invalid characters",
// "trailing input", "input is out of range".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pelinar::core {

std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text);

// RFC 3339 in UTC as the stored documents carry it: "2026-12-17T08:05:09+00:00", with a
// fraction only when it is not zero (3, 6 or 9 digits, the shortest that is exact).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
// The same for `unix_seconds` and `nanos` (< 1e9) after it, for years 1 to 9999 (a range
// system_clock's nanoseconds do not reach).
std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos);

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace pelinar::core
