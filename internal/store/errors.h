#pragma once

#include "internal/core/error.h"

namespace zarn::store {

// A single-row finder found no row. Callers test for it with is(), also when it reaches them wrapped.
extern const Error ErrNotFound;  // "not found"

}  // namespace zarn::store
