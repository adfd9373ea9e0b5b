/*
 * Builds a reader that, on every scrape call, runs one Ready query for tasks in the created phase,
 * bounded by `limit`, and turns its count and oldest time into two gauges; a failed query logs a
 * warning and yields no gauges.
 */
#include "internal/tasks/queue_gauges.h"

#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"

namespace zarn::tasks {

metrics::Reader queueGauges(const store::TaskRepo& tasks, std::chrono::milliseconds limit) {
  // The repo is captured by reference, so it must outlive the returned reader.
  return [&tasks, limit]() -> std::vector<metrics::Reading> {
    auto ready = tasks.Ready(Context::background().withTimeout(limit), domain::PhaseCreated);
    if (!ready) {
      log::defaultLogger().warn("task queue gauges unread", {{"err", ready.error()}});
      return {};
    }
    // With no ready task the age is zero; an oldest time later than now gives a negative age,
    // which std::max below clamps to 0.
    const std::chrono::duration<double> waited = ready->oldest ? now() - *ready->oldest : Time::duration{};
    return {{"zarn_task_queue_depth", "Tasks ready for the worker.", double(ready->count)},
            {"zarn_task_oldest_ready_age_seconds", "How long the oldest ready task has waited; 0 when none.",
             std::max(0.0, waited.count())}};
  };
}

}  // namespace zarn::tasks
