#include "internal/store/dqlite/stored_time.h"

#include <cstdio>

#include "internal/core/iso_time.h"

namespace zarn::store::dqlite {

using namespace std::chrono;

std::string formatStoredTime(Time t) {
  // Whole seconds and the nanoseconds past them, split by hand: flooring the nanosecond count
  // itself to seconds or days overflows near the ends of what a Time holds.
  const int64_t count = t.time_since_epoch().count();
  int64_t nanos = count % 1'000'000'000;
  sys_seconds secs{seconds(count / 1'000'000'000)};
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss<seconds> tod(secs - day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), long(tod.hours().count()),
                        long(tod.minutes().count()), long(tod.seconds().count()));
  std::string out(buf, n);
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", long(nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += "+00:00";
  return out;
}

std::optional<Time> parseStoredTime(std::string_view text) {
  auto parsed = parseIsoTime(text);
  if (!parsed) return std::nullopt;
  return parsed->at;
}

}  // namespace zarn::store::dqlite
