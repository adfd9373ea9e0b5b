/*
 * Checks formatLocalTime under fixed POSIX TZ strings. A TimeZone guard switches the zone for each
 * case and restores the process's TZ when the test ends, so later tests see the environment they
 * started with.
 */
#include "internal/log/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace zarn::log {
namespace {

using namespace std::chrono;

// Switches the process's time zone for one test and restores it afterwards.
class TimeZone {
 public:
  TimeZone() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();  // localtime_r need not notice a changed TZ on its own
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LocalTimeTest, WritesMillisecondsAndTheLocalOffset) {
  struct Case {
    const char* tz;
    sys_time<microseconds> at;
    const char* want;
  };
  const auto day = sys_days{2024y / March / 5};
  // The cases cover truncation (40900us gives .040 and 999999us gives .999), half-hour offsets in
  // both directions, a date that falls back to the previous day, and a time before 1970.
  const Case cases[] = {
      {"UTC0", day + 7h + 8min + 9s + 40900us, "2024-03-05T07:08:09.040Z"},
      {"UTC0", day + 7h + 8min + 9s, "2024-03-05T07:08:09.000Z"},
      {"<+0530>-5:30", day + 7h + 8min + 9s + 7ms, "2024-03-05T12:38:09.007+05:30"},
      {"<-0330>3:30", day + 1h + 8min + 9s + 999999us, "2024-03-04T21:38:09.999-03:30"},
      {"<-10>10", sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms,
       "1969-12-31T13:59:59.500-10:00"},
  };
  TimeZone zone;
  for (const auto& c : cases) {
    zone.set(c.tz);
    EXPECT_EQ(formatLocalTime(c.at), c.want) << c.tz;
  }
}

}  // namespace
}  // namespace zarn::log
