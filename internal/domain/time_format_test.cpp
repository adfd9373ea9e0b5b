/*
 * Pins the outgoing timestamp text and the incoming forms that are accepted. Formatting must
 * truncate to microseconds and write no zone. Parsing must give the zero time for anything but the
 * 'T'-separated, zoneless form within the years Time can hold.
 */
#include "internal/domain/time_format.h"

#include <gtest/gtest.h>

namespace zarn::domain {
namespace {

using namespace std::chrono;

// Builds a UTC Time from a calendar date plus an offset since midnight, at nanosecond precision.
Time at(year_month_day date, nanoseconds sinceMidnight) { return Time(sys_days(date)) + sinceMidnight; }

TEST(FormatTimeTest, MicrosecondsTruncatedNoZone) {
  struct Case {
    Time input;
    std::string_view want;
  };
  // 123456789ns prints .123456 and 999999999ns stays within its second, so digits are truncated,
  // not rounded. The 1969 case checks that a time before 1970 keeps the positive fraction .500000.
  const Case cases[] = {
      {Time{}, ""},
      {at(2025y / March / 1, 9h + 5min + 7s + 123456789ns), "2025-03-01T09:05:07.123456"},
      {at(2025y / December / 31, 23h + 59min + 59s + 999999999ns), "2025-12-31T23:59:59.999999"},
      {at(2024y / February / 29, 0ns), "2024-02-29T00:00:00.000000"},
      {at(1969y / December / 31, 23h + 59min + 59s + 500ms), "1969-12-31T23:59:59.500000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTime(c.input), c.want);
  }
  EXPECT_EQ(formatTime(std::optional<Time>()), "");
  EXPECT_EQ(formatTime(std::optional<Time>(Time{})), "");
  EXPECT_EQ(formatTime(std::optional<Time>(at(2025y / March / 1, 1us))), "2025-03-01T00:00:00.000001");
}

TEST(ParseTimeTest, AcceptsTheTimestampFormsOnly) {
  const Time ten = Time(sys_days(year(2025) / 3 / 1)) + 10h;
  // 2261 and 1678 parse, while 9999 and year 1 give the zero time. So do a space separator, a
  // zone, an impossible date or hour, and a point with no digits.
  const std::pair<const char*, Time> cases[] = {
      {"2025-03-01T10:00:00", ten},
      {"2025-03-01T10:00:00.000", ten},
      {"2025-03-01T10:00:00.000000", ten},
      {"2025-03-01T10:00:00.5", ten + 500ms},
      {"2025-03-01T10:00:00,123456789", ten + 123456789ns},
      {"2025-03-01 10:00:00", Time{}},
      {"2025-03-01T10:00:00Z", Time{}},
      {"2025-03-01T10:00:00+01:00", Time{}},
      {"2025-02-30T10:00:00", Time{}},
      {"2025-03-01T24:00:00", Time{}},
      {"2025-03-01T10:00:00.", Time{}},
      {"9999-12-31T23:59:59", Time{}},
      {"0001-01-01T00:00:00", Time{}},
      {"2261-12-31T23:59:59.999999999", Time(sys_days(year(2261) / 12 / 31)) + 86399999999999ns},
      {"1678-01-01T00:00:00", Time(sys_days(year(1678) / 1 / 1))},
      {"", Time{}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseTime(text), want) << text;
}

}  // namespace
}  // namespace zarn::domain
