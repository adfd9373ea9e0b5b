#include "internal/tasks/dispatcher.h"

#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"

namespace zarn::tasks {

const Error ErrMustBeRepeated("must be repeated");

namespace {

template <typename Entity>
Result<ResolvedRow> found(Result<Entity> row) {
  if (!row) return fail(row.error());
  std::string phase = row->Phase;
  return ResolvedRow{std::move(*row), std::move(phase)};
}

}  // namespace

Result<ResolvedRow> Dispatcher::resolve(const Context& ctx, const store::TaskEntity& task) const {
  using namespace domain;
  const std::string& r = task.Resource;
  const std::string& id = task.ResourceID;
  Result<ResolvedRow> row = fail("unknown resource: " + r);
  if (r == KindVM || r == KindComputeVM)
    row = found(deps_.VMs.FindByID(ctx, id));
  else if (r == KindDisk || r == KindBlockStorageDisk)
    row = found(deps_.Disks.FindByID(ctx, id));
  else if (r == KindAttachment || r == KindComputeAttachment)
    row = found(deps_.Attachments.FindByID(ctx, id));
  else if (r == TaskResourceStoragePool)
    row = found(deps_.StoragePools.FindByID(ctx, id));
  else if (r == TaskResourcePhysicalVolume)
    row = found(deps_.PhysicalVolumes.FindByID(ctx, id));
  return row;
}

Status Dispatcher::Dispatch(const Context& ctx, const store::TaskEntity& task) const {
  const auto& log = log::defaultLogger();
  auto resolved = resolve(ctx, task);
  if (!resolved) {
    log.error("task resolve failed",
              {{"id", task.ID}, {"resource", task.Resource}, {"err", resolved.error()}});
    return {};
  }
  auto handler = handlers_.find(Key{task.Resource, resolved->phase});
  if (handler == handlers_.end()) {
    log.info("no handler for key, skipping", {{"resource", task.Resource}, {"phase", resolved->phase}});
    return {};
  }
  auto st = handler->second(ctx, resolved->row);
  if (st) return {};
  if (is(st.error(), ErrMustBeRepeated)) return fail(ErrMustBeRepeated);
  log.error("handler failed",
            {{"id", task.ID}, {"resource", task.Resource}, {"phase", resolved->phase}, {"err", st.error()}});
  return {};
}

Dispatcher NewDispatcher(Deps deps) {
  HandlerTable table;
  registerDiskHandlers(table, deps);
  registerVMHandlers(table, deps);
  registerAttachmentHandlers(table, deps);
  registerStoragePoolHandlers(table, deps);
  registerPhysicalVolumeHandlers(table, deps);
  return Dispatcher(deps, std::move(table));
}

}  // namespace zarn::tasks
