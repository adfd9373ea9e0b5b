#pragma once

#include <cstdint>

#include "internal/core/error.h"

namespace zarn::service {

// How many rows of each user kind one project may hold, so that no project can grow the agents'
// work without bound. Counted in the creating transaction, so parallel creations cannot pass
// the limit together.
struct ProjectLimits {
  static constexpr int64_t kDefault = 1000;

  int64_t VMs = kDefault;
  int64_t Disks = kDefault;
  int64_t Attachments = kDefault;
};

// A creation refused because the project holds its limit of that kind (a conflict).
extern const Error ErrProjectLimit;  // "project limit reached"

// What a limit counts.
enum class Counted { VMs, Disks, Attachments };

// Refuses one more row of `what` when the project already holds `held` of them and the limit is
// reached; a failed count is returned as it is.
Status withinProjectLimit(const Result<int64_t>& held, const ProjectLimits& limits, Counted what);

}  // namespace zarn::service
