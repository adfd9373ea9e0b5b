#include "internal/domain/time_format.h"

#include <cstdio>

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

namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Whether every moment of the day fits in Time's nanoseconds (years 1678 to 2261); a day outside
// would wrap round to an unrelated time.
bool representable(std::chrono::year_month_day date) {
  using namespace std::chrono;
  const sys_days day(date);
  return day >= ceil<days>(Time::min()) && day < floor<days>(Time::max());
}

}  // namespace

// The three accepted forms (six, three or no fraction digits) reduce to one: the form without a
// fraction also takes a point or comma and any number of digits, so it accepts the other two.
Time parseTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  constexpr std::string_view shape = "0000-00-00T00:00:00";
  if (s.size() < shape.size() || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec)) {
    return Time{};
  }
  year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok() || h > 23 || mi > 59 || sec > 59 || !representable(date)) return Time{};
  Time t = Time(sys_days(date)) + hours(h) + minutes(mi) + seconds(sec);
  std::string_view rest = s.substr(shape.size());
  if (rest.empty()) return t;
  if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',')) return Time{};
  int64_t nanos = 0, scale = 100'000'000;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return Time{};
    nanos += (c - '0') * scale;
    scale /= 10;
  }
  return t + nanoseconds(nanos);
}

}  // namespace zarn::domain
