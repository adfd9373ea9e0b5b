#pragma once

#include <chrono>

#include "internal/metrics/metrics.h"
#include "internal/store/task_repo.h"

namespace zarn::tasks {

// The queue's gauges for a scrape: the tasks ready to run and how long the oldest of them has
// waited, from one query that gives up after `limit` (the gauges are then left out).
metrics::Reader queueGauges(const store::TaskRepo& tasks,
                            std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace zarn::tasks
