#include "internal/core/iso_time.h"

#include <cstdint>

namespace zarn {

using namespace std::chrono;

namespace {

// A cursor over the text with the small parsers the forms need.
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
  bool fraction(int64_t& nanos) {
    const size_t start = pos;
    nanos = 0;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    return pos > start;
  }
};

// "Z" (none) or "+hh:mm" / "-hh:mm" east of UTC.
bool parseZone(Cursor& c, minutes& offset) {
  if (c.take('Z')) return true;
  const int sign = c.take('+') ? 1 : (c.take('-') ? -1 : 0);
  int h = 0, m = 0;
  if (sign == 0 || !c.digits(2, h) || !c.take(':') || !c.digits(2, m) || h > 23 || m > 59) return false;
  offset = minutes(sign * (h * 60 + m));
  return true;
}

// The instant `secs` seconds and `nanos` (0 to 999,999,999) nanoseconds past the epoch, or
// nothing when it lies outside what a Time holds.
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

// Seconds since the epoch of the date at the cursor, or nothing for no valid date. Counted in
// seconds, which four-digit years cannot overflow; the nanoseconds join at the end.
std::optional<int64_t> parseDate(Cursor& c) {
  int y = 0, mo = 0, d = 0;
  if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d))
    return std::nullopt;
  const year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok()) return std::nullopt;
  return int64_t(sys_days(date).time_since_epoch().count()) * 86'400;
}

}  // namespace

std::optional<IsoTime> parseIsoTime(std::string_view text) {
  Cursor c{text};
  auto date = parseDate(c);
  if (!date) return std::nullopt;
  IsoTime parsed;
  int64_t secs = *date, nanos = 0;
  if (!c.atEnd()) {
    parsed.separator = text[c.pos];
    if (!c.take('T') && !c.take(' ')) return std::nullopt;
    int h = 0, mi = 0, s = 0;
    if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || h > 23 || mi > 59) return std::nullopt;
    secs += h * 3'600 + mi * 60;
    if (c.take(':')) {
      if (!c.digits(2, s) || s > 59) return std::nullopt;
      secs += s;
      parsed.seconds = true;
      if ((c.take('.') || c.take(',')) && !c.fraction(nanos)) return std::nullopt;
    }
    minutes offset{};
    if (!c.atEnd()) {
      if (!parseZone(c, offset) || !c.atEnd()) return std::nullopt;
      parsed.zoned = true;
    }
    secs -= offset.count() * 60;
  }
  auto at = toTime(secs, nanos);
  if (!at) return std::nullopt;
  parsed.at = *at;
  return parsed;
}

}  // namespace zarn
