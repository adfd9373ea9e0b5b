#pragma once

#include <chrono>
#include <cstdint>

#include "internal/core/context.h"
#include "internal/store/change_repo.h"

namespace zarn::tasks {

// Keeps the change feed within its retention: changes older than `age` go, and the oldest
// beyond the newest `maxRows`. The worker runs it now and then between its tasks.
class ChangeRetention {
 public:
  // Rows one statement deletes at most, so that no pruning holds the write lane for long.
  static constexpr int64_t kBatch = 500;
  // Batches one run deletes at most; whatever is left goes at the next run.
  static constexpr int kBatchesPerRun = 20;

  ChangeRetention(const store::ChangeRepo& repo, std::chrono::hours age, int64_t maxRows)
      : repo_(repo), age_(age), maxRows_(maxRows) {}

  // Prunes a batch at a time while batches come full; how many changes went. A failure is
  // logged and left for the next run.
  int64_t prune(const Context& ctx) const;

 private:
  const store::ChangeRepo& repo_;
  const std::chrono::hours age_;
  const int64_t maxRows_;
};

}  // namespace zarn::tasks
