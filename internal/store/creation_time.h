#pragma once

#include "internal/core/time.h"

namespace zarn::store {

// A time field that was never set holds the epoch, Time{}; the writes that stamp a creation time
// treat exactly that value as "zero". A caller cannot store a row created at
// 1970-01-01 00:00:00 UTC through them, which no real row ever is.
inline void stampIfZero(Time& createdAt) {
  if (createdAt == Time{}) createdAt = now();
}

}  // namespace zarn::store
