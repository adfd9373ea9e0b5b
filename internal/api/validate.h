#pragma once

#include <cstdint>
#include <string_view>

#include "internal/core/error.h"

namespace zarn::api {

// Checks of user-chosen names and sizes made by the create endpoints. Each returns nothing or a
// validation error whose message is the user-facing text; the first failing check decides.
// Lengths are counted in bytes; names are checked exactly as received.

// 3 to 20 of [a-zA-Z0-9_-].
Status ValidateVMName(std::string_view name);
// 1 to 20 of [a-zA-Z0-9_-].
Status ValidateDiskName(std::string_view name);
// 3 to 30 of [a-z0-9-], beginning and ending with a letter or digit.
Status ValidatePoolName(std::string_view name);
// 1 to 10 gigabytes.
Status ValidateDiskSize(int64_t sizeGb);

}  // namespace zarn::api
