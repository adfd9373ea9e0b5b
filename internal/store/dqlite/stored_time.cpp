#include "internal/store/dqlite/stored_time.h"

#include <cstdio>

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

namespace {

// A cursor over the text with the small parsers the stored forms need.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  bool atEnd() const { return pos == s.size(); }
  bool take(char c) {
    if (pos < s.size() && s[pos] == c) return ++pos, true;
    return false;
  }
  bool digits(int count, int& out) {
    if (pos + count > s.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += count;
    return true;
  }
  // One or more fraction digits, scaled to nanoseconds (digits beyond nine are dropped).
  bool fraction(long& nanos) {
    size_t start = pos;
    nanos = 0;
    long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    return pos > start;
  }
};

bool parseOffset(Cursor& c, minutes& offset) {
  int sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
  int h = 0, m = 0;
  if (sign == 0 || !c.digits(2, h) || !c.take(':') || !c.digits(2, m) || h > 23 || m > 59) return false;
  offset = minutes(sign * (h * 60 + m));
  return true;
}

// The instant `secs` seconds and `nanos` (0 to 999,999,999) nanoseconds past the epoch, or
// nothing when it lies outside what a Time holds (about 1677 to 2262).
std::optional<Time> toTime(int64_t secs, int64_t nanos) {
  if (secs < 0 && nanos > 0) {  // so that the first second of the range does not overflow alone
    secs += 1;
    nanos -= 1'000'000'000;
  }
  int64_t count = 0;
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &count) ||
      __builtin_add_overflow(count, nanos, &count))
    return std::nullopt;
  return Time(nanoseconds(count));
}

}  // namespace

std::optional<Time> parseStoredTime(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Cursor c{text};
  int y = 0, mo = 0, d = 0;
  if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d))
    return std::nullopt;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok()) return std::nullopt;
  // Counted in seconds, which four-digit years cannot overflow; the nanoseconds join at the end.
  int64_t secs = int64_t(sys_days(ymd).time_since_epoch().count()) * 86'400;
  if (c.atEnd()) return toTime(secs, 0);

  if (!c.take(' ') && !c.take('T')) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || h > 23 || mi > 59) return std::nullopt;
  secs += h * 3'600 + mi * 60;
  if (c.atEnd()) return toTime(secs, 0);  // hours:minutes only

  if (!c.take(':') || !c.digits(2, s) || s > 59) return std::nullopt;
  secs += s;
  long nanos = 0;
  if (c.take('.') && !c.fraction(nanos)) return std::nullopt;
  if (c.atEnd()) return toTime(secs, nanos);
  minutes offset{};
  if (!parseOffset(c, offset) || !c.atEnd()) return std::nullopt;
  return toTime(secs - offset.count() * 60, nanos);
}

}  // namespace zarn::store::dqlite
