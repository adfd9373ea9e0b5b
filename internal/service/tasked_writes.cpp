/*
 * Groups a row change, the task that makes the worker handle that row, and an optional journal
 * entry into one dqlite transaction, so they cost a single commit. The header's `save` begins a
 * transaction, passes it through runGuard, saves the row and hands over to commitWithTask, which
 * adds the task and entry and commits. saveAll does the same inside store::inTransaction with rows
 * the caller writes. TaskQueue's methods save tasks on their own for rows already committed.
 * atStep prefixes errors with the names in WriteSteps.
 */
#include "internal/service/tasked_writes.h"

#include "internal/store/query.h"

namespace zarn::service {

// For example, step "save vm" and a repository error give that error wrapped under "save vm". An
// empty step returns the cause untouched, so a caller passing default WriteSteps sees the
// repository's own error.
Error TaskedWrites::atStep(std::string_view step, const Error& err) {
  return step.empty() ? err : Error::wrap(step, err);
}

Status TaskedWrites::runGuard(const Context& ctx, store::dqlite::Tx& tx, const WriteGuard& guard) {
  // No guard means nothing to check; the empty Status counts as success.
  if (!guard) return {};
  Status st = guard(tx);
  // The guard's refusal is the answer; a rollback that fails still drops the connection, which
  // discards the transaction on the node.
  if (!st) (void)tx.rollback(ctx);
  // Either success, which lets save go on to write the row, or the guard's own error, unwrapped,
  // so a refusal such as a project limit reaches the caller as it is.
  return st;
}

Status TaskQueue::queue(const Context& ctx, std::string_view resource, const std::string& rowID) const {
  auto task = store::newTask(resource, rowID, domain::PhaseCreated);
  if (!task) return fail(task.error());
  return tasks_.Save(ctx, *task);
}

Status TaskQueue::queueUnlessPending(const Context& ctx, std::string_view resource,
                                     const std::string& rowID) const {
  auto task = store::newTask(resource, rowID, domain::PhaseCreated);
  if (!task) return fail(task.error());
  // PhaseDone tells the repository which tasks count as finished; only success matters here and
  // the saved value is dropped.
  if (auto saved = tasks_.SaveUnlessPending(ctx, *task, domain::PhaseDone); !saved)
    return fail(saved.error());
  return {};
}

Status TaskedWrites::commitWithTask(const Context& ctx, store::dqlite::Tx& tx, QueuedTask queued,
                                    const std::string& rowID, const std::optional<EventEntry>& entry,
                                    WriteSteps steps) const {
  auto task = store::newTask(queued.resource, rowID, queued.phase);
  Status taskSaved = task ? tasks_.Save(ctx, tx, *task) : Status(fail(task.error()));
  // The commit is attempted anyway so the already saved row is kept. Its result is ignored,
  // because the task's error is the one reported.
  if (!taskSaved) {
    (void)tx.commit(ctx);  // the row stays saved without its task
    return fail(atStep(steps.task, taskSaved.error()));
  }
  if (entry) (void)events_.Create(ctx, tx, *entry);  // logged there; never fails the change
  // A commit failure is named with the row's step: row, task and entry are lost together here.
  if (auto st = tx.commit(ctx); !st) return fail(atStep(steps.row, st.error()));
  return {};
}

Status TaskedWrites::saveAll(const Context& ctx, const std::function<Status(store::dqlite::Tx&)>& saveRows,
                             QueuedTask queued, const std::string& rowID, const EventEntry& entry,
                             const WriteGuard& guard) const {
  // The task is built before the transaction opens, so a failure to build it starts no
  // transaction.
  auto task = store::newTask(queued.resource, rowID, queued.phase);
  if (!task) return fail(task.error());
  return store::inTransaction(*db_, ctx, [&](store::dqlite::Tx& tx) -> Status {
    if (guard) {
      // The refusal goes back unwrapped, as in save, and nothing has been written yet.
      if (auto st = guard(tx); !st) return st;
    }
    if (auto st = saveRows(tx); !st) return st;
    // The task comes after the rows because rowID may name a row that saveRows has just written.
    if (auto st = tasks_.Save(ctx, tx, *task); !st) return st;
    (void)events_.Create(ctx, tx, entry);  // logged there; never fails the change
    // An empty Status is success for the whole callback.
    return {};
  });
}

}  // namespace zarn::service
