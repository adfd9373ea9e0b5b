#pragma once

#include "internal/core/context.h"
#include "internal/core/keyed_lock.h"

namespace zarn::api {

// Makes a creation's checks (capacity, a free name) and its write one step against the other
// creations whose checks it could change: those of the caller's project, or of every project
// for an administrator, whose checks count every project. Users of different projects never
// wait on each other. Without a principal nothing is held; the checks refuse such a caller.
Result<KeyedLock::Guard> lockCreationScope(KeyedLock& creations, const Context& ctx);

}  // namespace zarn::api
