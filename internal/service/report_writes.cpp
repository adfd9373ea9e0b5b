/*
 * Groups the writes of a report. commit cuts the step list into chunks of kStepsPerCommit and runs
 * each chunk in its own transaction. queue and queueUnlessPending add a task in the created phase
 * inside a transaction that the caller's step already holds.
 */
#include "internal/service/report_writes.h"

#include <algorithm>

#include "internal/domain/vocabulary.h"
#include "internal/store/query.h"

namespace zarn::service {

Status ReportWrites::commit(const Context& ctx, const std::vector<Step>& steps) const {
  // With 250 steps the chunks are steps 0 to 99, 100 to 199 and 200 to 249. An empty list opens no
  // transaction.
  for (size_t from = 0; from < steps.size(); from += kStepsPerCommit) {
    const size_t to = std::min(steps.size(), from + kStepsPerCommit);
    auto committed = store::inTransaction(*db_, ctx, [&](store::dqlite::Tx& tx) -> Status {
      for (size_t i = from; i < to; ++i) {
        if (auto st = steps[i](tx); !st) return st;
      }
      return {};
    });
    // Stops at the first failed chunk, so the chunks after it never run.
    if (!committed) return committed;
  }
  return {};
}

Result<std::unordered_set<std::string>> ReportWrites::unfinished(
    const Context& ctx, std::string_view resource, const std::vector<std::string>& rowIDs) const {
  // An empty list is answered without a query.
  if (rowIDs.empty()) return std::unordered_set<std::string>{};
  return tasks_.FindUnfinished(ctx, resource, rowIDs, domain::PhaseDone);
}

Status ReportWrites::queue(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
                           const std::string& rowID) const {
  auto task = store::newTask(resource, rowID, domain::PhaseCreated);
  if (!task) return fail(task.error());
  return tasks_.Save(ctx, tx, *task);
}

Status ReportWrites::queueUnlessPending(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
                                        const std::string& rowID) const {
  auto task = store::newTask(resource, rowID, domain::PhaseCreated);
  if (!task) return fail(task.error());
  // Only a failure matters here; the value SaveUnlessPending returns on success is dropped.
  if (auto saved = tasks_.SaveUnlessPending(ctx, tx, *task, domain::PhaseDone); !saved)
    return fail(saved.error());
  return {};
}

}  // namespace zarn::service
