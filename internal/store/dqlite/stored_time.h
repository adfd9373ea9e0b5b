#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/core/time.h"

namespace zarn::store::dqlite {

// The stored text form of a time: "2024-03-05 06:07:08.12+00:00" — date, a space, the time to the
// second, a fraction of up to nine digits without trailing zeros (none at all when zero), and the
// UTC offset. Every stored time is UTC, so text order equals time order in SQL comparisons.
std::string formatStoredTime(Time t);

// Reads a time as the database may hold it: every form parseIsoTime reads (times the database
// writes itself have no fraction and no offset, ours a space and "+00:00"). nullopt for any other.
std::optional<Time> parseStoredTime(std::string_view text);

}  // namespace zarn::store::dqlite
