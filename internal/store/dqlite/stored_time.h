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

// Reads the forms the database may hold: with or without fraction and offset, "T" or space as the
// separator, hours:minutes only, or the date alone; one trailing "Z" is ignored. Values without an
// offset are UTC. nullopt when the text fits none of them or names an impossible date or one
// outside what a Time holds (about 1677 to 2262).
std::optional<Time> parseStoredTime(std::string_view text);

}  // namespace zarn::store::dqlite
