/*
 * Checks the text that formatStoredTime writes and each form parseStoredTime accepts or refuses.
 * The cases cover offsets, missing parts, invalid dates and the exact limits of Time. The last
 * test checks that a formatted time parses back to itself and sorts as text among the bare-second
 * times the database writes.
 */
#include "internal/store/dqlite/stored_time.h"

#include <gtest/gtest.h>

namespace zarn::store::dqlite {
namespace {

using namespace std::chrono;

// Builds a UTC Time from calendar parts plus nanoseconds past the second, for the expected values
// below.
Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, long nanos = 0) {
  return Time(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) +
         nanoseconds(nanos);
}

TEST(StoredTimeTest, FormatTrimsFractionAndWritesUtcOffset) {
  EXPECT_EQ(formatStoredTime(at(2024, 3, 5, 12, 30, 5, 120'000'000)), "2024-03-05 12:30:05.12+00:00");
  EXPECT_EQ(formatStoredTime(at(2024, 3, 5, 12, 30, 5)), "2024-03-05 12:30:05+00:00");
  // A single nanosecond keeps all nine digits, because only trailing zeros are trimmed.
  EXPECT_EQ(formatStoredTime(at(1999, 12, 31, 23, 59, 59, 1)), "1999-12-31 23:59:59.000000001+00:00");
}

TEST(StoredTimeTest, ParsesEveryStoredForm) {
  struct Case {
    const char* text;
    std::optional<Time> want;
  };
  // Offsets are applied to reach UTC: 06:07:08.5-07:00 is 13:07:08.5 UTC, so it equals base plus
  // seven hours and half a second.
  const Time base = at(2024, 3, 5, 6, 7, 8);
  const Case cases[] = {
      {"2024-03-05 06:07:08.123456789+00:00", base + nanoseconds(123456789)},
      {"2024-03-05T06:07:08.5-07:00", base + milliseconds(500) + hours(7)},
      {"2024-03-05 06:07:08.12", base + milliseconds(120)},
      {"2024-03-05T06:07:08.120Z", base + milliseconds(120)},
      {"2024-03-05 06:07:08", base},
      {"2024-03-05T06:07:08Z", base},
      {"2024-03-05 06:07:08+00:00", base},
      {"2024-03-05 06:07", base - seconds(8)},
      {"2024-03-05", at(2024, 3, 5, 0, 0, 0)},
      {"2024-02-30 00:00:00", std::nullopt},
      {"2024-03-05 24:00:00", std::nullopt},
      {"2024-03-05 06:07:08.", std::nullopt},
      {"2024-03-05 06:07:08 +00:00", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
      // Dates past what a Time holds once overflowed converting to nanoseconds; its ends are exact.
      {"2262-04-09 23:59:59-23:59", at(2262, 4, 10, 23, 58, 59)},
      {"1677-09-23", at(1677, 9, 23, 0, 0, 0)},
      {"4053-01-01 00:00:00", std::nullopt},
      {"2262-04-11", at(2262, 4, 11, 0, 0, 0)},
      {"2262-04-11 23:47:16.854775807", Time::max()},
      {"2262-04-11 23:47:16.854775808", std::nullopt},
      {"2262-04-12", std::nullopt},
      {"1677-09-21 00:12:43.145224192", Time::min()},
      {"1677-09-21 00:12:43.145224191", std::nullopt},
      {"1677-09-21", std::nullopt},
      {"0000-01-01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseStoredTime(c.text), c.want) << c.text;
  }
}

TEST(StoredTimeTest, RoundTripsAndSortsAsText) {
  Time t = at(2026, 12, 14, 5, 50, 12, 987654321);
  // Nine fraction digits parse back to the same nanosecond.
  EXPECT_EQ(parseStoredTime(formatStoredTime(t)), t);
  // The database writes the bare second; the program's value in the same second sorts after it.
  EXPECT_LT(std::string("2026-12-14 05:50:12"), formatStoredTime(t));
  EXPECT_LT(formatStoredTime(t), std::string("2026-12-14 05:50:13"));
}

}  // namespace
}  // namespace zarn::store::dqlite
