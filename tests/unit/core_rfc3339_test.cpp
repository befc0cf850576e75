// RFC 3339 date-times with an offset as the front end sends them, the reader's messages, the UTC
// writer over the whole range of years the cache keeps, and the civil calendar under both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "pelinar/core/rfc3339.hpp"

using namespace pelinar::core;

namespace {

// Nanoseconds since 1970 in UTC.
long long ns(std::string_view text) {
  auto t = parse_rfc3339(text);
  // EXPECT_TRUE does not stop the test, so the next line must still return something after a
  // failure. The error is read only when the check fails, because gtest evaluates the streamed
  // message on that path alone.
  EXPECT_TRUE(t) << text << ": " << t.error();
  // The cast makes the count independent of system_clock's own tick, which differs between
  // standard libraries.
  return t ? std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count() : -1;
}

TEST(Rfc3339, ReadsToUtcNanoseconds) {
  const long long base = 1772359200LL * 1000000000LL;  // 2026-03-01T10:00:00Z
  struct Case {
    const char* text;
    // Offsets are subtracted: 11:00 at +01:00 and 09:30 at -00:30 both give 10:00 UTC. Fraction
    // digits count by position, so .2501 is 250100000 ns, and the tenth digit in the table adds
    // nothing.
    long long expected;
  } cases[] = {
      {"2026-03-01T10:00:00Z", base},
      {"2026-03-01T10:00:00.000Z", base},
      {"2026-03-01T10:00:00.250Z", base + 250000000},
      {"2026-03-01T10:00:00.2501Z", base + 250100000},
      {"2026-03-01T10:00:00.123456789Z", base + 123456789},
      {"2026-03-01T10:00:00.1234567891Z", base + 123456789},
      {"2026-03-01T11:00:00+01:00", base},
      {"2026-03-01T09:30:00-00:30", base},
      {"2026-03-01t10:00:00z", base},
      {"2026-03-01 10:00:00+00:00", base},
      {"2024-02-29T00:00:00Z", 1709164800LL * 1000000000LL},
  };
  for (const auto& c : cases) EXPECT_EQ(ns(c.text), c.expected) << c.text;
}

TEST(Rfc3339, Messages) {
  // Running out of text is told apart from a wrong character: a text that ends after the
  // fraction's dot is premature, while ".Z" is invalid. Fields of the right shape can still fail
  // by value, as 29 February does in 2026, which is no leap year.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "premature end of input"},
      {"2026-03-01", "premature end of input"},
      {"2026-03-01T10:00:00", "premature end of input"},
      {"2026-03-01T10:00:00.", "premature end of input"},
      {"2026-03-01T10:00:00+01", "premature end of input"},
      {"zajtra", "input contains invalid characters"},
      {"2026/03/01T10:00:00Z", "input contains invalid characters"},
      {"2026-03-01T10:00:00.Z", "input contains invalid characters"},
      {"2026-03-01T10:00:00Zx", "trailing input"},
      {"2026-03-01T10:00:00+01:00 ", "trailing input"},
      {"2026-13-01T10:00:00Z", "input is out of range"},
      {"2026-02-29T10:00:00Z", "input is out of range"},
      {"2026-03-01T24:00:00Z", "input is out of range"},
      {"2026-03-01T10:60:00Z", "input is out of range"},
      {"2026-03-01T10:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // ASSERT leaves the test here, because a wrongly accepted text has no error for the next line
    // to read.
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.message) << c.text;
  }
}

TEST(Rfc3339, WritesUtcFromSecondsAndNanosFromYearOneTo9999) {
  struct Case {
    std::int64_t secs;
    // Counts forward from secs even before 1970: -1 with 500'000'000 is half a second before the
    // epoch, written 23:59:59.500. The cases print no fraction, or three, six or nine digits, as
    // the value needs.
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
      {1'709'645'400, 1'000, "2024-03-05T13:30:00.000001+00:00"},
      {951'782'400, 7, "2000-02-29T00:00:00.000000007+00:00"},
      {-62'135'596'800, 0, "0001-01-01T00:00:00+00:00"},  // before system_clock's nanoseconds reach
      {253'402'300'799, 0, "9999-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_utc(c.secs, c.nanos), c.text) << c.secs;
  // The time_point form is the same writer: a negative time keeps a positive fraction.
  EXPECT_EQ(rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1500))),
            "1969-12-31T23:59:58.500+00:00");
}

TEST(CivilCalendar, DaysAndDatesRoundTripAcrossLeapRules) {
  // In order: 0001-01-01, the two days that meet at the epoch, 2000-02-29 and 2000-03-01,
  // 2100-02-28, and 9999-12-31.
  for (std::int64_t day : {-719'162LL, -1LL, 0LL, 11'016LL, 11'017LL, 47'540LL, 2'932'896LL}) {
    std::int64_t y;
    unsigned m, d;
    civil_from_days(day, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), day) << y << "-" << m << "-" << d;
  }
  EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(days_from_civil(2100, 3, 1) - days_from_civil(2100, 2, 28), 1);  // 2100 is not
  EXPECT_EQ(days_from_civil(1, 1, 1), -719'162);
}

}  // namespace
