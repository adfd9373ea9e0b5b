#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/core/time.h"

namespace zarn::domain {

// The form in which times leave the system: "2025-03-01T09:05:07.123456", UTC, no zone,
// microseconds truncated. The zero time (and an absent one) is the empty text, which the
// members that are left out when empty then omit.
std::string formatTime(Time time);
std::string formatTime(const std::optional<Time>& time);

// Reads a time sent in the timestamp form ("2025-03-01T10:00:00", optionally with a fraction
// after a point or comma). Anything else, the empty text included, gives the zero time.
Time parseTime(std::string_view text);

}  // namespace zarn::domain
