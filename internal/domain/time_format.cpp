#include "internal/domain/time_format.h"

#include <cstdio>

#include "internal/core/iso_time.h"

namespace zarn::domain {

std::string formatTime(Time time) {
  using namespace std::chrono;
  if (time == Time{}) return {};
  // floor, not a cast: times before 1970 keep a non-negative fraction.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date(day);
  const hh_mm_ss clock(micros - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

std::string formatTime(const std::optional<Time>& time) { return time ? formatTime(*time) : std::string(); }

// The timestamp form only: 'T' between date and time, seconds, no zone.
Time parseTime(std::string_view text) {
  auto parsed = parseIsoTime(text);
  if (!parsed || parsed->separator != 'T' || !parsed->seconds || parsed->zoned) return Time{};
  return parsed->at;
}

}  // namespace zarn::domain
