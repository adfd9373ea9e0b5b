#include "internal/store/dqlite/stored_time.h"

#include <cstdio>

namespace zarn::store::dqlite {

using namespace std::chrono;

std::string formatStoredTime(Time t) {
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss<nanoseconds> tod(t - day);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), long(tod.hours().count()),
                        long(tod.minutes().count()), long(tod.seconds().count()));
  std::string out(buf, n);
  if (long nanos = tod.subseconds().count(); nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09ld", nanos);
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

// Time counts nanoseconds in 64 bits, about 1677 to 2262. The first and last day are left out
// too, so that the time of day and the offset added to the date cannot pass the ends either.
bool withinTimeRange(sys_days date) {
  const sys_days first = floor<days>(Time::min()) + days(1);
  const sys_days last = floor<days>(Time::max()) - days(1);
  return date > first && date < last;
}

}  // namespace

std::optional<Time> parseStoredTime(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  Cursor c{text};
  int y = 0, mo = 0, d = 0;
  if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d))
    return std::nullopt;
  year_month_day ymd{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok() || !withinTimeRange(sys_days(ymd))) return std::nullopt;
  Time t = time_point_cast<nanoseconds>(sys_days(ymd));
  if (c.atEnd()) return t;

  if (!c.take(' ') && !c.take('T')) return std::nullopt;
  int h = 0, mi = 0, s = 0;
  if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || h > 23 || mi > 59) return std::nullopt;
  t += hours(h) + minutes(mi);
  if (c.atEnd()) return t;  // hours:minutes only

  if (!c.take(':') || !c.digits(2, s) || s > 59) return std::nullopt;
  t += seconds(s);
  if (c.take('.')) {
    long nanos = 0;
    if (!c.fraction(nanos)) return std::nullopt;
    t += nanoseconds(nanos);
  }
  if (c.atEnd()) return t;
  minutes offset{};
  if (!parseOffset(c, offset) || !c.atEnd()) return std::nullopt;
  return t - offset;
}

}  // namespace zarn::store::dqlite
