#pragma once

#include <string>

#include "internal/core/error.h"

namespace zarn::store {

// A random version-4 UUID in its 36-character lower-case text form, for the ids of rows, tasks
// and events. Fails only when the system's secure random source does.
Result<std::string> newUUID();

}  // namespace zarn::store
