/*
 * Runs the lifecycle of LVM storage pools and their volume rows. Create, Extend, Reduce and Delete
 * each take the claims lock, read and check the pool and its devices, build the changed pool and
 * volume rows, and hand them to commit. commit writes them in one transaction together with a task
 * for the agent and an event. The finders only convert stored rows. SyncOwnedPools folds the
 * agent's reports into the rows through kPoolReports.
 */
#include "internal/service/storage_pool_service.h"

#include <algorithm>
#include <unordered_set>

#include "internal/domain/messages/storage.h"
#include "internal/domain/vocabulary.h"
#include "internal/log/quote.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

using domain::errorOf;
using domain::PhaseCreated;
using domain::PhaseDeleting;
using domain::PhaseDone;
using domain::refusal;
using domain::TaskResourcePhysicalVolume;
using domain::TaskResourceStoragePool;
using namespace domain::messages::storage;

constexpr std::string_view kPoolType = "lvm";
// Put in front of the pool's name to make its volume group name: a pool named data gets
// quarn-data.
constexpr std::string_view kVgPrefix = "quarn-";
constexpr std::string_view kFreeState = "free";
// How a refusal names the state of a device the inventory calls free but a volume row holds.
constexpr std::string_view kClaimedState = "claimed";

// A logical volume row of the pool, one per device, as the agent is to build them.
Result<std::vector<store::PhysicalVolumeEntity>> newVolumes(
    const std::string& poolID, const std::vector<store::BlockDeviceEntityHost>& devices, Time at) {
  // Every volume gets a fresh UUID and the created phase. If a UUID cannot be made, no list is
  // returned.
  std::vector<store::PhysicalVolumeEntity> volumes;
  for (const auto& device : devices) {
    auto id = store::newUUID();
    if (!id) return fail(id.error());
    store::PhysicalVolumeEntity volume;
    volume.ID = *id;
    volume.PoolID = poolID;
    volume.StableID = device.StableID;
    volume.DisplayName = device.DisplayName;
    volume.Phase = PhaseCreated;
    volume.CreatedAt = at;
    volume.UpdatedAt = at;
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

// The first of kPoolReports' two ways of taking a report: name, type, volume group and phase come
// from the agent, along with the sizes and the error.
void reportToOwned(store::StoragePoolEntity& owned, const domain::StoragePool& report) {
  owned.Name = report.Spec.Name;
  owned.Type = report.Spec.Type;
  owned.VgName = report.Spec.VgName;
  owned.SizeBytes = report.Status.SizeBytes;
  owned.FreeBytes = report.Status.FreeBytes;
  owned.Phase = report.Status.Phase;
  owned.ErrorMessage = report.Status.ErrorMessage;
}

// The second way keeps the row's own name, type and phase, and takes only the sizes and the error
// message.
void reportToLogical(store::StoragePoolEntity& logical, const domain::StoragePool& report) {
  logical.SizeBytes = report.Status.SizeBytes;
  logical.FreeBytes = report.Status.FreeBytes;
  logical.ErrorMessage = report.Status.ErrorMessage;
}

// Bundles the task resource, the deleting phase and both ways of taking a report, for
// syncOwnedRows.
const ReportFold<store::StoragePoolEntity, domain::StoragePool> kPoolReports{
    TaskResourceStoragePool, PhaseDeleting, reportToOwned, reportToLogical};

}  // namespace

Result<std::vector<store::BlockDeviceEntityHost>> StoragePoolService::claimableDevices(
    const Context& ctx, const std::vector<std::string>& stableIDs, bool showState) const {
  std::vector<store::BlockDeviceEntityHost> devices;
  // Holds views into the caller's strings, which live for the whole call. A second listing of the
  // same device is refused before any lookup.
  std::unordered_set<std::string_view> listed;
  for (const std::string& stableID : stableIDs) {
    const std::string name = log::quote(stableID);
    if (!listed.insert(stableID).second) return refusal(kDeviceListedTwice, {name});
    auto row = blockDeviceRepo_.FindByStableID(ctx, stableID);
    // An unknown device fails with the repository's error, wrapped with the quoted device name.
    if (!row) return wrapped("block device " + name, row.error());

    std::string state = row->State;
    if (state == kFreeState) {
      // The inventory changes only with the agent's next report; a volume row holds the device
      // from the moment a pool takes it.
      auto holder = pvRepo_.FindByStableID(ctx, stableID);
      // A found volume row marks the device claimed. Only a not-found answer keeps it free; any
      // other error ends the call.
      if (holder) state = kClaimedState;
      if (!holder && !is(holder.error(), store::ErrNotFound)) return fail(holder.error());
    }
    if (state != kFreeState) {
      // Create shows the state, so a device that a volume row holds is named as claimed; Extend
      // gives the plain refusal.
      return showState ? refusal(kDeviceNotFreeState, {name, state}) : refusal(kDeviceNotFree, {name});
    }
    devices.push_back(std::move(*row));
  }
  return devices;
}

Status StoragePoolService::commit(const Context& ctx, const store::StoragePoolEntity& pool,
                                  const std::vector<store::PhysicalVolumeEntity>& volumes,
                                  std::string_view taskResource, const std::string& taskRowID,
                                  const EventEntry& entry, const WriteGuard& guard) const {
  // The pool row is saved first, then each volume row, inside the transaction that saveAll opens.
  // The first failed save returns its status.
  auto saveRows = [&](store::dqlite::Tx& tx) -> Status {
    if (auto st = poolRepo_.Save(ctx, tx, pool); !st) return st;
    for (const auto& volume : volumes) {
      if (auto st = pvRepo_.Save(ctx, tx, volume); !st) return st;
    }
    return {};
  };
  return writes_.saveAll(ctx, saveRows, taskResource, taskRowID, entry, guard);
}

Result<domain::StoragePool> StoragePoolService::Create(const Context& ctx,
                                                       const domain::StoragePoolSpec& spec) const {
  // The type is checked before the lock is taken, so a wrong type costs no wait.
  if (spec.Type != kPoolType) return refusal(kUnsupportedType, {log::quote(spec.Type)});
  auto held = claims_.lockAll(ctx);
  if (!held) return fail(held.error());
  auto existing = poolRepo_.FindLogicalByName(ctx, spec.Name);
  // Names are checked against the pools that FindLogicalByName sees. Only ErrNotFound leaves the
  // name free.
  if (existing) return refusal(kPoolNameTaken, {log::quote(spec.Name)});
  if (!is(existing.error(), store::ErrNotFound)) return fail(existing.error());
  // Checked after the name, so a taken name is reported even when no devices are listed.
  if (spec.InitialPVs.empty()) return refusal(kNoInitialVolumes);
  auto devices = claimableDevices(ctx, spec.InitialPVs, true);
  if (!devices) return fail(devices.error());

  const Time at = now();
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  store::StoragePoolEntity pool;
  pool.ID = *id;
  pool.Name = spec.Name;
  pool.Type = spec.Type;
  // Built only after every refusal has had its chance, so a refused creation writes no row.
  pool.VgName = std::string(kVgPrefix) + spec.Name;
  pool.Phase = PhaseCreated;
  pool.CreatedAt = at;
  pool.UpdatedAt = at;
  auto volumes = newVolumes(pool.ID, *devices, at);
  if (!volumes) return fail(volumes.error());
  if (auto st =
          commit(ctx, pool, *volumes, TaskResourceStoragePool, pool.ID, storagePoolCreateEvent(pool.Name));
      !st)
    return fail(st.error());
  return storagePoolEntityToModel(pool);
}

Result<std::vector<domain::StoragePool>> StoragePoolService::FindAll(const Context& ctx) const {
  auto rows = poolRepo_.FindAllLogical(ctx);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, storagePoolEntityToModel);
}

Result<Page<domain::StoragePool>> StoragePoolService::FindPage(const Context& ctx,
                                                               const PageRequest& request) const {
  auto rows = poolRepo_.FindPageLogical(ctx, request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), storagePoolEntityToModel);
}

Result<domain::StoragePool> StoragePoolService::GetByID(const Context& ctx, std::string_view id) const {
  auto row = poolRepo_.FindByID(ctx, id);
  if (!row) return fail(row.error());
  return storagePoolEntityToModel(*row);
}

Result<domain::StoragePool> StoragePoolService::Extend(const Context& ctx, std::string_view id,
                                                       const std::vector<std::string>& stableIDs) const {
  if (stableIDs.empty()) return refusal(kNoVolumes);
  auto held = claims_.lockAll(ctx);
  if (!held) return fail(held.error());
  auto pool = poolRepo_.FindByID(ctx, id);
  if (!pool) return fail(pool.error());
  // Only a pool in the done phase can change. Any other phase is refused, and the refusal names
  // it.
  if (pool->Phase != PhaseDone) return refusal(kPoolNotReady, {pool->Phase});
  // Every device is checked before anything is written: a refused request adds no volume.
  auto devices = claimableDevices(ctx, stableIDs, false);
  if (!devices) return fail(devices.error());

  const Time at = now();
  auto volumes = newVolumes(pool->ID, *devices, at);
  if (!volumes) return fail(volumes.error());
  // The pool moves to the extending phase in the same commit as its new volumes and the task.
  pool->Phase = domain::PhaseExtending;
  pool->UpdatedAt = at;
  // Duplicates were refused above, so this count equals the number of new volumes.
  const auto entry = storagePoolExtendEvent(pool->Name, static_cast<int64_t>(stableIDs.size()));
  if (auto st = commit(ctx, *pool, *volumes, TaskResourceStoragePool, pool->ID, entry); !st)
    return fail(st.error());
  return storagePoolEntityToModel(*pool);
}

Result<domain::StoragePool> StoragePoolService::Reduce(const Context& ctx, std::string_view id,
                                                       std::string_view pvID) const {
  auto held = claims_.lockAll(ctx);
  if (!held) return fail(held.error());
  auto pool = poolRepo_.FindByID(ctx, id);
  if (!pool) return fail(pool.error());
  if (pool->Phase != PhaseDone) return refusal(kPoolNotReady, {pool->Phase});
  auto volumes = pvRepo_.FindLogicalByPoolID(ctx, pool->ID);
  if (!volumes) return fail(volumes.error());
  // Counted before the volume is looked for: a pool of one volume answers this for any id.
  if (volumes->size() < 2) return refusal(kLastVolume);
  auto volume = std::find_if(volumes->begin(), volumes->end(), [&](const auto& v) { return v.ID == pvID; });
  // An id that is not among this pool's volumes answers not found, even if it names a volume of
  // another pool.
  if (volume == volumes->end()) return fail(store::ErrNotFound);
  if (volume->Phase == domain::PhaseRemoving) return fail(errorOf(kVolumeBeingRemoved, ErrorKind::Conflict));
  // The pool must keep a volume that stays: those being removed are as good as gone.
  const bool othersStay = std::any_of(volumes->begin(), volumes->end(), [&](const auto& v) {
    // Take volumes A and B, where B is already being removed. Reducing A finds no other volume
    // that stays and is refused, though the pool has two.
    return v.ID != volume->ID && v.Phase != domain::PhaseRemoving;
  });
  if (!othersStay) return refusal(kLastVolume);

  const Time at = now();
  volume->Phase = domain::PhaseRemoving;
  volume->UpdatedAt = at;
  pool->Phase = domain::PhaseReducing;
  pool->UpdatedAt = at;
  const auto entry = storagePoolReduceEvent(pool->Name, volume->DisplayName);
  // Only the pool and the one volume are written, and the task names the volume, not the pool.
  if (auto st = commit(ctx, *pool, {*volume}, TaskResourcePhysicalVolume, volume->ID, entry); !st)
    return fail(st.error());
  return storagePoolEntityToModel(*pool);
}

Result<domain::StoragePool> StoragePoolService::Delete(const Context& ctx, std::string_view id) const {
  // Every change of a pool checks its phase and writes under the one lock, so that a reduce or an
  // extend that read the pool before a deletion cannot write the deletion away.
  auto held = claims_.lockAll(ctx);
  if (!held) return fail(held.error());
  auto pool = poolRepo_.FindByID(ctx, id);
  if (!pool) return fail(pool.error());
  // Read in the deletion's transaction: a disk's creation, which checks the pool's phase in its
  // own, is either seen here or sees the pool "DELETING". A disk whose deletion has begun no
  // longer holds the pool.
  auto holdsNoDisk = [&](store::dqlite::Tx& tx) -> Status {
    auto inUse = diskRepo_.AnyUndeletedInPool(ctx, tx, domain::KindDisk, pool->ID);
    if (!inUse) return fail(inUse.error());
    if (*inUse) return refusal(kPoolHasDisks);
    return {};
  };

  // The phase is set before commit, so the row written under the guard already reads deleting. If
  // the guard refuses, the call ends with that refusal.
  pool->Phase = PhaseDeleting;
  pool->UpdatedAt = now();
  const auto entry = storagePoolDeleteEvent(pool->Name);
  if (auto st = commit(ctx, *pool, {}, TaskResourceStoragePool, pool->ID, entry, holdsNoDisk); !st)
    return fail(st.error());
  return storagePoolEntityToModel(*pool);
}

Result<std::vector<domain::StoragePool>> StoragePoolService::GetAllForSync(const Context& ctx) const {
  // The rows the agent is to work on, converted in the same way as the finders' rows.
  auto rows = poolRepo_.ListForAgent(ctx);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, storagePoolEntityToModel);
}

Status StoragePoolService::SyncOwnedPools(const Context& ctx,
                                          const std::vector<domain::StoragePool>& reported) const {
  // Each reported pool is folded into its row by syncOwnedRows, following the rules of
  // kPoolReports.
  return syncOwnedRows(ctx, poolRepo_, reports_, kPoolReports, reported);
}

}  // namespace zarn::service
