#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>

namespace zarn::zarnctl {

// A whole number from `min` to `max`, refused in plain words otherwise: CLI11's own range check
// prints a double's limits digit by digit, and its conversion takes a number past 64 bits for
// the largest one.
CLI::Validator wholeNumber(int64_t min = std::numeric_limits<int64_t>::min(),
                           int64_t max = std::numeric_limits<int64_t>::max());

// True for an option followed by its value, false for a flag.
inline bool takesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// A server address in any form canonicalServerURL reads, replaced by its canonical form.
CLI::Validator serverAddress();

}  // namespace zarn::zarnctl
