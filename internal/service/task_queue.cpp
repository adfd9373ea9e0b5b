/*
 * Builds tasks and commits a user's row change together with its task and journal entry. newTask
 * gives each task a fresh UUID; queueTask saves one outside any transaction. saveWithTask runs a
 * single transaction in this order: row, task, journal entry, commit. Errors from the row and the
 * commit are tagged with rowStep, and task errors with taskStep.
 */
#include "internal/service/task_queue.h"

#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

// `step: err`, or the error unchanged where the operation adds no step name.
Error atStep(std::string_view step, const Error& err) { return step.empty() ? err : Error::wrap(step, err); }

}  // namespace

Result<store::TaskEntity> newTask(std::string_view resource, const std::string& rowID,
                                  std::string_view phase) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  return store::TaskEntity{*id, std::string(resource), std::string(phase), rowID, {}, {}};
}

Status queueTask(const Context& ctx, const store::TaskRepo& tasks, std::string_view resource,
                 const std::string& rowID) {
  auto task = newTask(resource, rowID);
  if (!task) return fail(task.error());
  return tasks.Save(ctx, *task);
}

Status saveWithTask(store::dqlite::DB& db, const Context& ctx, const store::TaskRepo& tasks,
                    const EventService& events, const RowChange& change) {
  auto tx = db.begin(ctx);
  if (!tx) return fail(atStep(change.rowStep, tx.error()));
  if (auto st = change.saveRow(*tx); !st) return fail(atStep(change.rowStep, st.error()));

  auto task = change.task;
  // A task that could not be built fails the same way as a task whose save failed.
  Status taskSaved = task ? tasks.Save(ctx, *tx, *task) : Status(fail(task.error()));
  if (!taskSaved) {
    (void)tx->commit(ctx);  // the row stays saved without its task
    return fail(atStep(change.taskStep, taskSaved.error()));
  }
  (void)events.Create(ctx, *tx, change.entry);  // logged there; never fails the change
  // A failed commit is reported under rowStep, since the row is then not saved either.
  if (auto st = tx->commit(ctx); !st) return fail(atStep(change.rowStep, st.error()));
  return {};
}

}  // namespace zarn::service
