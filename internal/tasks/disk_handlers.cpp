// The background half of a disk's life: its block-storage twin is made once the pool is ready,
// set to "DELETING" when the disk is deleted, and the agent's result is copied back.
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"
#include "internal/tasks/handler_steps.h"

namespace zarn::tasks {

namespace {

using domain::PhaseDeleting;
using domain::PhaseDone;

const Error ErrNoOwner("blockstorage disk has no owner");

Result<store::BlockDeviceEntity> twinOf(const store::BlockDeviceEntity& disk, Time at) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  store::BlockDeviceEntity twin;
  twin.ID = *id;
  twin.Kind = domain::KindBlockStorageDisk;
  twin.SpecName = disk.SpecName;
  twin.SpecSizeGb = disk.SpecSizeGb;
  twin.StatusSizeGb = disk.StatusSizeGb.value_or(disk.SpecSizeGb);
  twin.CreatedAt = at;
  twin.UpdatedAt = at;
  twin.Phase = domain::PhaseCreated;
  twin.OwnerID = disk.ID;
  twin.PoolID = disk.PoolID;
  twin.LvName = disk.LvName;
  return twin;
}

// A disk whose pool is gone can never be built: it is marked "FAILED" once, instead of failing
// anew at every report that names it. The user may still delete it. A deletion asked for
// meanwhile is left as it is.
Status failForLostPool(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& disk) {
  disk.Phase = domain::PhaseFailed;
  disk.UpdatedAt = now();
  auto updated = deps.Disks.UpdateUnlessDeleted(ctx, disk);
  if (!updated) return fail(updated.error());
  if (*updated)
    log::defaultLogger().warn("disk failed: its pool is gone", {{"id", disk.ID}, {"pool", *disk.PoolID}});
  return {};
}

// The agent can build a volume only in a pool it has finished. False when the disk failed since
// its pool is gone.
Result<bool> waitForPool(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& disk) {
  if (!disk.PoolID || disk.PoolID->empty()) return true;
  auto pool = deps.StoragePools.FindByID(ctx, *disk.PoolID);
  if (!pool && is(pool.error(), store::ErrNotFound)) {
    if (auto st = failForLostPool(deps, ctx, disk); !st) return fail(st.error());
    return false;
  }
  if (!pool) return fail(pool.error());
  if (pool->Phase != PhaseDone)
    return waitFor("pool " + pool->Name + " to be DONE (it is " + pool->Phase + ")");
  return true;
}

// Hands the disk to the agent, once its pool is ready: makes its twin unless one exists already
// and moves it on.
Status startProvisioning(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& disk) {
  auto poolReady = waitForPool(deps, ctx, disk);
  if (!poolReady) return fail(poolReady.error());
  if (!*poolReady) return {};
  const Time at = now();
  return handToAgent(
      deps.Disks, ctx, disk, at, [&] { return twinOf(disk, at); }, "created blockstorage disk");
}

// A removal waits for the compute attachments of the disk (they name it by its name), then
// asks the agent to drop the volume; the user's disk goes once its twin is gone.
Status finishDeletion(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& disk) {
  if (!disk.DeletedAt) return {};  // being provisioned
  auto attachments = deps.Attachments.FindAllBySpecDiskID(ctx, disk.SpecName);
  if (!attachments) return fail(attachments.error());
  if (!attachments->empty()) return waitForDetachments(*attachments);

  auto twin = deps.Disks.FindByOwnerID(ctx, disk.ID);
  if (!twin && is(twin.error(), store::ErrNotFound)) return deps.Disks.DeleteByID(ctx, disk.ID);
  if (!twin) return fail(twin.error());
  if (twin->Phase != PhaseDeleting) {
    twin->Phase = PhaseDeleting;
    twin->UpdatedAt = now();
    if (auto st = deps.Disks.Save(ctx, *twin); !st) return st;
    if (auto st = queueTask(deps, ctx, domain::KindBlockStorageDisk, twin->ID); !st) return st;
  }
  return waitFor("the block-storage agent to remove the volume of disk " + disk.SpecName);
}

// The volume is built: its disk becomes "DONE" with the twin's device path. A disk whose
// deletion was asked for, also while this step runs, is left as it is, so that a report made
// before the agent saw the deletion cannot undo it.
Status copyResult(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& twin) {
  if (!twin.OwnerID) return fail(ErrNoOwner);
  auto owner = deps.Disks.FindByID(ctx, *twin.OwnerID);
  if (!owner) return fail(owner.error());
  if (owner->DeletedAt) return {};
  bool changed = false;
  if (owner->Phase != PhaseDone) {
    owner->Phase = PhaseDone;
    changed = true;
  }
  if (twin.DevicePath && owner->DevicePath != twin.DevicePath) {
    owner->DevicePath = twin.DevicePath;
    changed = true;
  }
  if (owner->ErrorMessage) {  // an earlier failure is over
    owner->ErrorMessage.reset();
    changed = true;
  }
  if (!changed) return {};
  owner->UpdatedAt = now();
  auto updated = deps.Disks.UpdateUnlessDeleted(ctx, *owner);
  if (!updated) return fail(updated.error());
  return {};
}

// The agent could not build the volume: the disk shows why.
Status copyFailure(const Deps& deps, const Context& ctx, store::BlockDeviceEntity& twin) {
  return failOwner(deps, deps.Disks, ctx, twin, ErrNoOwner, [](const store::BlockDeviceEntity& disk) {
    return domain::diskFailedEvent(disk.SpecName, disk.ErrorMessage);
  });
}

}  // namespace

void registerDiskHandlers(HandlerTable& table, const Deps& deps) {
  on<store::BlockDeviceEntity>(table, "Disk", "CREATED", step(deps, startProvisioning));
  on<store::BlockDeviceEntity>(table, "Disk", "PROCESSING", step(deps, finishDeletion));
  on<store::BlockDeviceEntity>(table, "BlockStorageDisk", "DONE", step(deps, copyResult));
  on<store::BlockDeviceEntity>(table, "BlockStorageDisk", "FAILED", step(deps, copyFailure));
}

}  // namespace zarn::tasks
