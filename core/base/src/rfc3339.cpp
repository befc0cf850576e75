/*
 * Converts between RFC 3339 timestamps and clock time. parse_rfc3339 moves a Cursor once from left
 * to right, returning one of four fixed error texts at the first problem, and checks the calendar
 * ranges after the whole text has been read. The formatters go the other way: the time_point
 * overload splits off whole seconds and nanoseconds, and the other one uses civil_from_days for
 * the date. days_from_civil is the inverse of that calendar step.
 */
#include "pelinar/core/rfc3339.hpp"

#include <fmt/format.h>

namespace pelinar::core {

namespace {

constexpr std::string_view kShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kRange = "input is out of range";

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  // `n` digits as a number; an error text when they are missing or not digits.
  std::expected<int, std::string_view> digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k, ++i) {
      if (i >= s.size()) return std::unexpected(kShort);
      if (s[i] < '0' || s[i] > '9') return std::unexpected(kInvalid);
      v = v * 10 + (s[i] - '0');
    }
    return v;
  }
  // Consumes one character if it occurs in any_of; on failure the cursor stays put.
  std::expected<void, std::string_view> expect(std::string_view any_of) {
    if (i >= s.size()) return std::unexpected(kShort);
    if (any_of.find(s[i]) == std::string_view::npos) return std::unexpected(kInvalid);
    ++i;
    return {};
  }
};

}  // namespace

std::expected<std::chrono::system_clock::time_point, std::string> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  auto fail = [](std::string_view what) { return std::unexpected(std::string(what)); };
// Both macros return from parse_rfc3339 on failure, so the code after TAKE can dereference its
// variable.
#define TAKE(var, n)                          \
  auto var = c.digits(n);                     \
  if (!var) return fail(var.error());
#define EXPECT(chars) \
  if (auto e = c.expect(chars); !e) return fail(e.error());
  TAKE(year, 4)
  EXPECT("-")
  TAKE(month, 2)
  EXPECT("-")
  TAKE(day, 2)
  EXPECT("Tt ")
  TAKE(hour, 2)
  EXPECT(":")
  TAKE(minute, 2)
  EXPECT(":")
  TAKE(second, 2)
  long long nanos = 0;
  if (c.i < text.size() && text[c.i] == '.') {
    ++c.i;
    std::size_t start = c.i;
    // The first digit is worth 100 ms, so ".25" gives 200000000 + 50000000. After nine digits
    // scale is 0 and further digits are read but add nothing.
    long long scale = 100000000;
    while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
      nanos += (text[c.i] - '0') * scale;
      scale /= 10;
      ++c.i;
    }
    if (c.i == start) return fail(c.i >= text.size() ? kShort : kInvalid);
  }
  if (c.i >= text.size()) return fail(kShort);
  int offset_minutes = 0;
  if (text[c.i] == 'Z' || text[c.i] == 'z') {
    ++c.i;
  } else {
    // Kept before EXPECT moves the cursor past it.
    char sign = text[c.i];
    EXPECT("+-")
    TAKE(oh, 2)
    EXPECT(":")
    TAKE(om, 2)
    if (*oh > 23 || *om > 59) return fail(kRange);
    // The offset is later subtracted to reach UTC: 01:00 at +02:00 is 120 minutes ahead, so it
    // becomes 23:00 of the previous day.
    offset_minutes = (*oh * 60 + *om) * (sign == '-' ? -1 : 1);
  }
#undef TAKE
#undef EXPECT
  if (c.i != text.size()) return fail(kTrailing);
  year_month_day ymd{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses dates such as 30 February. A second of 60 is refused too, so leap seconds do not
  // parse.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return fail(kRange);
  auto t = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second) + nanoseconds(nanos) -
           minutes(offset_minutes);
  return time_point_cast<system_clock::duration>(t);
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  // Rounds down for negative days too, which keeps doe within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::string rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
  // Division rounding down: second -1 falls on day -1 with sod 86399, that is 1969-12-31T23:59:59.
  const std::int64_t day = unix_seconds >= 0 ? unix_seconds / 86'400 : (unix_seconds - 86'399) / 86'400;
  const std::int64_t sod = unix_seconds - day * 86'400;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(day, y, m, d);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, sod / 3600, sod / 60 % 60, sod % 60);
  // Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives ".500" and
  // 1500 gives ".000001500". nanos must be below one second.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(ns);  // also before 1970: the fraction stays positive
  return rfc3339_utc(secs.count(), static_cast<std::uint32_t>((ns - secs).count()));
}

}  // namespace pelinar::core
