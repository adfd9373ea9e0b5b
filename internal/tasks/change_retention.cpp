/*
 * Deletes old changes in batches of at most kBatch rows, and stops when a batch comes back short,
 * the context ends, a statement fails, or kBatchesPerRun batches have run.
 */
#include "internal/tasks/change_retention.h"

#include "internal/log/logger.h"

namespace zarn::tasks {

int64_t ChangeRetention::prune(const Context& ctx) const {
  int64_t pruned = 0;
  for (int batch = 0; batch < kBatchesPerRun && !ctx.done(); ++batch) {
    auto n = repo_.PruneOldest(ctx, now() - age_, maxRows_, kBatch);
    if (!n) {
      if (!ctx.done()) log::defaultLogger().error("change pruning failed", {{"err", n.error()}});
      break;
    }
    pruned += *n;
    if (*n < kBatch) break;
  }
  return pruned;
}

}  // namespace zarn::tasks
