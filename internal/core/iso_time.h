#pragma once

#include <optional>
#include <string_view>

#include "internal/core/time.h"

namespace zarn {

// A time as an ISO 8601 text wrote it, and the shape it had.
struct IsoTime {
  Time at;               // UTC
  char separator = 0;    // 'T' or ' ' between date and time; none for a date alone
  bool seconds = false;  // the time of day names its seconds, not only hours and minutes
  bool zoned = false;    // a "Z" or a UTC offset ends the text
};

// The one reader of time texts: "YYYY-MM-DD", optionally followed by 'T' or ' ' and "hh:mm", then
// optionally ":ss" and a fraction after '.' or ',' (any number of digits; past nine they are
// dropped), then optionally "Z" or an offset "+hh:mm" / "-hh:mm", which is taken off. nullopt when
// the text has any other shape, names an impossible date or time of day, or a moment outside
// what a Time holds (about 1677 to 2262). The forms a caller accepts it checks on the shape.
std::optional<IsoTime> parseIsoTime(std::string_view text);

}  // namespace zarn
