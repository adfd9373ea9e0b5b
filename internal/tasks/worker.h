#pragma once

#include <chrono>
#include <memory>

#include "internal/core/context.h"
#include "internal/metrics/task_metrics.h"
#include "internal/store/task_repo.h"
#include "internal/tasks/change_retention.h"
#include "internal/tasks/dispatcher.h"

namespace zarn::tasks {

// The single task worker: drains the queue at once and then at every poll tick, handing each
// claimed task to the dispatcher and marking it done unless its handler asks for a repeat (or
// removing it when its row is gone).
// With `metrics`, it counts the tasks it claims, finishes and repeats. With `retention`, it prunes
// the change feed after a tick's tasks, once every kPruneEvery.
class Worker {
 public:
  static constexpr std::chrono::seconds kPruneEvery{10};

  Worker(const store::TaskRepo& taskRepo, const Dispatcher& dispatcher,
         std::chrono::milliseconds pollInterval, int64_t staleTaskSeconds,
         metrics::TaskMetrics* metrics = nullptr, const ChangeRetention* retention = nullptr)
      : taskRepo_(taskRepo),
        dispatcher_(dispatcher),
        pollInterval_(pollInterval),
        staleTaskSeconds_(staleTaskSeconds),
        metrics_(metrics),
        retention_(retention) {}

  // Runs until `ctx` is cancelled.
  void Run(const Context& ctx) const;
  // Runs the tasks due now, one after another, and returns once none is due or `ctx` is cancelled.
  // Run calls it on every tick; tests call it to bring the queue to rest.
  void drain(const Context& ctx) const;

 private:
  // How one claimed task's run ended.
  enum class Outcome {
    Finished,  // to be marked done
    Repeated,  // left claimed
    RowGone,   // to be removed
    Stopped,   // cut short by the stop
  };
  Outcome runClaimed(const Context& ctx, const store::TaskEntity& task) const;
  // Counts the task done once `written`, its end, succeeded; logs a failure the stop did not cause.
  void ended(const Context& ctx, const store::TaskEntity& task, const Status& written,
             std::string_view failure) const;
  void countDone(const store::TaskEntity& task) const;

  const store::TaskRepo& taskRepo_;
  const Dispatcher& dispatcher_;
  std::chrono::milliseconds pollInterval_;
  int64_t staleTaskSeconds_;
  metrics::TaskMetrics* metrics_;
  const ChangeRetention* retention_;
};

// A duration as the log shows it: "500ms", "2s", "1m30s", "1h0m0s", "1.5s".
std::string durationText(std::chrono::milliseconds d);

}  // namespace zarn::tasks
