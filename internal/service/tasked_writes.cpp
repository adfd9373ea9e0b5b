#include "internal/service/tasked_writes.h"

#include "internal/domain/vocabulary.h"
#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

Result<store::TaskEntity> newTask(std::string_view resource, const std::string& rowID) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  return store::TaskEntity{*id, std::string(resource), std::string(domain::PhaseCreated), rowID, {}, {}};
}

}  // namespace

Error TaskedWrites::atStep(std::string_view step, const Error& err) {
  return step.empty() ? err : Error::wrap(step, err);
}

Status TaskedWrites::queue(const Context& ctx, std::string_view resource, const std::string& rowID) const {
  auto task = newTask(resource, rowID);
  if (!task) return fail(task.error());
  return tasks_.Save(ctx, *task);
}

Status TaskedWrites::queueUnlessPending(const Context& ctx, std::string_view resource,
                                        const std::string& rowID) const {
  auto task = newTask(resource, rowID);
  if (!task) return fail(task.error());
  if (auto saved = tasks_.SaveUnlessPending(ctx, *task, domain::PhaseDone); !saved)
    return fail(saved.error());
  return {};
}

Status TaskedWrites::commitWithTask(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
                                    const std::string& rowID, const std::optional<EventEntry>& entry,
                                    WriteSteps steps) const {
  auto task = newTask(resource, rowID);
  Status taskSaved = task ? tasks_.Save(ctx, tx, *task) : Status(fail(task.error()));
  if (!taskSaved) {
    // The row stays saved without its task; the agent's next report queues one for it.
    (void)tx.commit(ctx);
    return fail(atStep(steps.task, taskSaved.error()));
  }
  if (entry) (void)events_.Create(ctx, tx, *entry);  // logged there; never fails the change
  if (auto st = tx.commit(ctx); !st) return fail(atStep(steps.row, st.error()));
  return {};
}

}  // namespace zarn::service
