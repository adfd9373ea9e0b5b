#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/event_service.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// The task a row change queues for the row. In "CREATED" it is due at once; in "PROCESSING" it
// reads as claimed, so the worker first takes it up once stale.
struct QueuedTask {
  QueuedTask(std::string_view resource, std::string_view phase = domain::PhaseCreated)
      : resource(resource), phase(phase) {}
  std::string_view resource;
  std::string_view phase;
};

// The prefixes a failed write names its step with ("step: cause"); an empty one leaves the
// cause unchanged.
struct WriteSteps {
  std::string_view row{};
  std::string_view task{};
};

// A check run on a write's transaction before anything is written in it. Every write of the
// process waits for a transaction to end, so what the check reads stays true until the commit,
// whatever the caller holds: check and write are one step. A refusal ends the write.
using WriteGuard = std::function<Status(store::dqlite::Tx&)>;

// Tasks for rows that are saved already: each makes the handler for the row's current phase run.
class TaskQueue {
 public:
  explicit TaskQueue(const store::TaskRepo& tasks) : tasks_(tasks) {}

  // A task, due at once, naming the row.
  Status queue(const Context& ctx, std::string_view resource, const std::string& rowID) const;
  // The same, unless the row already has an unfinished task: that one looks at the row again on
  // its own, so producers that name a row on every report do not pile up tasks while it waits.
  Status queueUnlessPending(const Context& ctx, std::string_view resource, const std::string& rowID) const;

 protected:
  const store::TaskRepo& tasks_;
};

// How services hand work to the task worker: a task names a row, and the worker runs the handler
// for the row's phase once the task is due. Every family's service that changes rows holds one
// of these.
class TaskedWrites : public TaskQueue {
 public:
  TaskedWrites(std::shared_ptr<store::dqlite::DB> db, const store::TaskRepo& tasks,
               const EventService& events)
      : TaskQueue(tasks), db_(std::move(db)), events_(events) {}

  // Saves `row` through `repo` with a task naming it and, for a user's action, its journal entry,
  // in one commit (one consensus round instead of three). What a failure leaves behind is the
  // same as with separate saves: a row whose task failed stays saved (the agent's next report
  // queues one for it), and a journal failure is only logged. A `guard` that refuses leaves
  // nothing written and is answered as it is.
  template <typename Repo, typename Row>
  Status save(const Context& ctx, const Repo& repo, const Row& row, QueuedTask task,
              const std::optional<EventEntry>& entry, WriteSteps steps = {},
              const WriteGuard& guard = {}) const {
    auto tx = db_->begin(ctx);
    if (!tx) return fail(atStep(steps.row, tx.error()));
    if (Status st = runGuard(ctx, *tx, guard); !st) return st;
    if (Status st = repo.Save(ctx, *tx, row); !st) return fail(atStep(steps.row, st.error()));
    return commitWithTask(ctx, *tx, task, row.ID, entry, steps);
  }

  // Rows that only make sense together (a pool and its volumes), written by `saveRows` on the
  // transaction, with a task naming the row `rowID` and the journal entry: all in one commit, or
  // nothing at all when a row or the task fails. A journal failure is only logged. A `guard`
  // runs first, and its refusal is answered as it is.
  Status saveAll(const Context& ctx, const std::function<Status(store::dqlite::Tx&)>& saveRows,
                 QueuedTask task, const std::string& rowID, const EventEntry& entry,
                 const WriteGuard& guard = {}) const;

 private:
  static Error atStep(std::string_view step, const Error& err);
  // The guard's answer; a refusal rolls the transaction back.
  static Status runGuard(const Context& ctx, store::dqlite::Tx& tx, const WriteGuard& guard);
  Status commitWithTask(const Context& ctx, store::dqlite::Tx& tx, QueuedTask queued, const std::string& rowID,
                        const std::optional<EventEntry>& entry, WriteSteps steps) const;

  std::shared_ptr<store::dqlite::DB> db_;
  const EventService& events_;
};

}  // namespace zarn::service
