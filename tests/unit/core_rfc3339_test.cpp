// RFC 3339 date-times with an offset as the front end sends them, and the reader's messages.
#include <gtest/gtest.h>

#include "pelinar/core/rfc3339.hpp"

using namespace pelinar::core;

namespace {

// Nanoseconds since 1970 in UTC.
long long ns(std::string_view text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t) << text << ": " << t.error();
  return t ? std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count() : -1;
}

TEST(Rfc3339, ReadsToUtcNanoseconds) {
  const long long base = 1772359200LL * 1000000000LL;  // 2026-03-01T10:00:00Z
  struct Case {
    const char* text;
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
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.message) << c.text;
  }
}

}  // namespace
