#pragma once

#include <string_view>

namespace zarn::json {

// True when `a` and `b` are equal under Unicode simple case folding (so "K", "k" and the
// Kelvin sign all match, but "ß" does not match "ss"). Used to match object member names that
// differ from a record's keys only in letter case.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zarn::json
