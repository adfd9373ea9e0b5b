#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/event_service.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// How services hand work to the task worker: a task names a row, and the worker runs the handler
// for the row's phase once the task is due.

// A task for row `rowID` under `resource`. In phase "CREATED" it is due at once; in "PROCESSING"
// it reads as claimed and is first taken up once stale.
Result<store::TaskEntity> newTask(std::string_view resource, const std::string& rowID,
                                  std::string_view phase = domain::PhaseCreated);

// Saves a new task for the row, due at once.
Status queueTask(const Context& ctx, const store::TaskRepo& tasks, std::string_view resource,
                 const std::string& rowID);

// One change of a user's row as a service commits it: the row, the task that makes the worker
// look at it, and the journal entry. Errors of the row's and of the task's save are wrapped as
// `rowStep: err` and `taskStep: err`, or passed on unchanged for an empty step.
struct RowChange {
  std::function<Status(store::dqlite::Tx&)> saveRow;
  Result<store::TaskEntity> task;
  EventEntry entry;
  std::string_view rowStep;
  std::string_view taskStep;
};

// Commits the change in one transaction: one consensus round instead of three. What a failure
// leaves behind is the same as with separate saves: a row whose task failed stays saved (the
// agent's next report queues one for it), and a journal failure is only logged.
Status saveWithTask(store::dqlite::DB& db, const Context& ctx, const store::TaskRepo& tasks,
                    const EventService& events, const RowChange& change);

// Queues a task for every user row that the agent's report does not name (through the reported
// twins' owners): that is how deletions finish and lost twins are made anew. A row that still has
// a task waiting gets no second one; that task runs again on its own, so a row that waits for
// long does not pile up a task per report.
template <typename UserRow, typename Reported>
Status requeueUnnamed(const Context& ctx, const store::TaskRepo& tasks, std::string_view resource,
                      const std::vector<UserRow>& users, const std::vector<Reported>& reported) {
  std::unordered_set<std::string> named;
  for (const auto& record : reported) {
    if (record.OwnerID) named.insert(*record.OwnerID);
  }
  for (const auto& user : users) {
    if (named.contains(user.ID)) continue;
    auto task = newTask(resource, user.ID);
    if (!task) return fail(task.error());
    if (auto saved = tasks.SaveUnlessPending(ctx, *task, domain::PhaseDone); !saved)
      return fail(saved.error());
  }
  return {};
}

// Folds one agent report into the twins. Each record whose Status.ID names a twin gets the
// reported state through `apply(twin, record)`, which tells whether the twin changed; the twin is
// saved with a new update time, and a changed twin gets a task under `twinResource` so that the
// handler of its new phase runs. A twin whose save or task fails is only left out of the result
// (a failed task leaves the twin updated). Returns the saved twins through `convert`.
template <typename Twin, typename Record, typename Repo, typename Apply, typename Convert>
std::vector<Record> foldReport(const Context& ctx, const Repo& repo, const store::TaskRepo& tasks,
                               std::string_view twinResource, std::vector<Twin>& twins,
                               const std::vector<Record>& reported, Apply apply, Convert convert) {
  std::unordered_map<std::string, Twin*> byID;
  for (auto& twin : twins) byID.emplace(twin.ID, &twin);
  std::vector<Record> updated;
  for (const auto& record : reported) {
    auto found = byID.find(record.Status.ID);
    if (found == byID.end()) continue;
    Twin& twin = *found->second;
    const bool changed = apply(twin, record);
    twin.UpdatedAt = now();
    if (!repo.Save(ctx, twin)) continue;
    if (changed && !queueTask(ctx, tasks, twinResource, twin.ID)) continue;
    updated.push_back(convert(twin));
  }
  return updated;
}

}  // namespace zarn::service
