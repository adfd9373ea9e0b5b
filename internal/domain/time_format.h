#pragma once

#include <optional>
#include <string>

#include "internal/core/time.h"

namespace zarn::domain {

// The form in which times leave the system: "2025-03-01T09:05:07.123456", UTC, no zone,
// microseconds truncated. The zero time (and an absent one) is the empty text, which the
// members that are left out when empty then omit.
std::string formatTime(Time time);
std::string formatTime(const std::optional<Time>& time);

}  // namespace zarn::domain
