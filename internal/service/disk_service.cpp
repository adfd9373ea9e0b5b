#include "internal/service/disk_service.h"

#include <unordered_map>

#include "internal/domain/vocabulary.h"
#include "internal/log/quote.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

using domain::KindBlockStorageDisk;
using domain::KindDisk;

std::unordered_set<std::string> reportedNames(const std::vector<domain::Disk>& reported) {
  std::unordered_set<std::string> names;
  for (const auto& disk : reported) names.insert(disk.Spec.Name);
  return names;
}

// Twins by name; of several with one name the one read last wins.
std::unordered_map<std::string, store::BlockDeviceEntity*> byName(
    std::vector<store::BlockDeviceEntity>& twins) {
  std::unordered_map<std::string, store::BlockDeviceEntity*> index;
  for (auto& twin : twins) index.insert_or_assign(twin.SpecName, &twin);
  return index;
}

}  // namespace

Status DiskService::checkPoolReady(const Context& ctx, store::dqlite::Tx& tx,
                                   const std::string& poolID) const {
  auto pool = poolRepo_.FindByID(ctx, tx, poolID);
  if (!pool) return wrapped("pool", pool.error());
  if (pool->Phase != domain::PhaseDone) {
    return refuse("pool " + log::quote(poolID) + " not in DONE phase (current: " + pool->Phase + ")");
  }
  return {};
}

Result<domain::Disk> DiskService::Create(const Context& ctx, const domain::Disk& disk) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  if (disk.Spec.PoolID.empty()) return refuse("poolId is required");
  const Time created = now();
  auto id = store::newUUID();
  if (!id) return wrapped("save disk", id.error());

  store::BlockDeviceEntity row;
  row.ID = *id;
  row.Kind = KindDisk;
  row.SpecName = disk.Spec.Name;
  row.SpecSizeGb = disk.Spec.SizeGb;
  row.CreatedAt = created;
  row.UpdatedAt = created;
  row.Phase = domain::PhaseCreated;
  row.ProjectID = principal->UserID;
  row.PoolID = disk.Spec.PoolID;
  row.LvName = "disk-" + disk.Spec.Name;

  auto checks = [&](store::dqlite::Tx& tx) -> Status {
    if (auto st = checkPoolReady(ctx, tx, disk.Spec.PoolID); !st) return st;
    return withinProjectLimit(diskRepo_.CountByKindAndProject(ctx, tx, KindDisk, principal->UserID), limits_,
                              Counted::Disks);
  };
  auto entry = diskCreateEvent(row.SpecName, row.SpecSizeGb);
  if (auto st = writes_.save(ctx, diskRepo_, row, KindDisk, entry, {.row = "save disk"}, checks); !st) {
    return fail(st.error());
  }
  return diskEntityToModel(row);
}

Result<std::vector<domain::Disk>> DiskService::FindAllByPool(const Context& ctx,
                                                             std::string_view poolID) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto rows = diskRepo_.FindAllByKind(ctx, KindDisk);
  if (!rows) return fail(rows.error());
  std::vector<domain::Disk> disks;
  for (const auto& row : *rows) {
    if (!domain::visibleToPrincipal(*principal, row.ProjectID)) continue;
    if (!poolID.empty() && row.PoolID != poolID) continue;
    disks.push_back(diskEntityToModel(row));
  }
  return disks;
}

Result<domain::Disk> DiskService::FindByName(const Context& ctx, std::string_view name) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  for (std::string_view kind : {KindDisk, KindBlockStorageDisk}) {
    auto row = diskRepo_.FindByKindAndName(ctx, kind, name);
    if (row && domain::visibleToPrincipal(*principal, row->ProjectID)) return diskEntityToModel(*row);
    if (!row && !is(row.error(), store::ErrNotFound)) return fail(row.error());
  }
  return fail(store::ErrNotFound);
}

Result<bool> DiskService::NameTaken(const Context& ctx, std::string_view name) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // A twin outlives its user's disk only while it is being removed, and its volume still holds
  // the name until then.
  for (std::string_view kind : {KindDisk, KindBlockStorageDisk}) {
    auto row = diskRepo_.FindByKindAndName(ctx, kind, name);
    if (row) return true;
    if (!is(row.error(), store::ErrNotFound)) return fail(row.error());
  }
  return false;
}

Result<domain::Disk> DiskService::GetDiskByID(const Context& ctx, std::string_view id) const {
  auto row = findVisibleOfKind(diskRepo_, ctx, id, KindDisk);
  if (!row) return fail(row.error());
  return diskEntityToModel(*row);
}

Result<domain::Disk> DiskService::Delete(const Context& ctx, std::string_view id) const {
  // A twin goes only with its disk: what GetDiskByID does not show cannot be deleted either.
  auto row = findVisibleOfKind(diskRepo_, ctx, id, KindDisk);
  if (!row) return fail(row.error());

  markDeleted(*row);
  if (auto st = writes_.save(ctx, diskRepo_, *row, KindDisk, diskDeleteEvent()); !st) return fail(st.error());
  return diskEntityToModel(*row);
}

Result<std::vector<domain::Disk>> DiskService::GetAllBlockStorageDisks(const Context& ctx) const {
  auto users = diskRepo_.FindAllByKind(ctx, KindDisk);
  if (!users) return fail(users.error());
  auto twins = diskRepo_.FindAllByKind(ctx, KindBlockStorageDisk);
  if (!twins) return fail(twins.error());
  auto disks = convertAll(*users, diskEntityToModel);
  auto twinModels = convertAll(*twins, diskEntityToModel);
  disks.insert(disks.end(), twinModels.begin(), twinModels.end());
  return disks;
}

// A disk the report does not name gets looked at again: its twin is made anew, or its removal
// finishes. One that still has a task waiting (say for its pool) needs no second one, and one
// that failed has nothing to wait for until its user deletes it.
Status DiskService::queueForUnreported(const Context& ctx,
                                       const std::unordered_set<std::string>& named) const {
  auto users = diskRepo_.FindAllByKind(ctx, KindDisk);
  if (!users) return fail(users.error());
  for (const auto& disk : *users) {
    if (named.contains(disk.SpecName) || disk.Phase == domain::PhaseFailed) continue;
    if (auto st = writes_.queueUnlessPending(ctx, KindDisk, disk.ID); !st) return st;
  }
  return {};
}

// A twin in "DELETING" that the report leaves out has lost its volume: it goes, and its user's
// disk is looked at again, which removes it.
Status DiskService::dropRemovedTwins(const Context& ctx, const std::vector<store::BlockDeviceEntity>& twins,
                                     const std::unordered_set<std::string>& named) const {
  for (const auto& twin : twins) {
    if (twin.Phase != domain::PhaseDeleting || named.contains(twin.SpecName)) continue;
    if (auto st = diskRepo_.DeleteByID(ctx, twin.ID); !st) return st;
    if (twin.OwnerID && !twin.OwnerID->empty()) (void)writes_.queue(ctx, KindDisk, *twin.OwnerID);
  }
  return {};
}

bool DiskService::applyReport(const Context& ctx, store::BlockDeviceEntity& twin,
                              const domain::Disk& report) const {
  const std::string phaseBefore = twin.Phase;
  twin.StatusSizeGb = report.Status.SizeGb;
  twin.Phase = report.Status.Phase;
  twin.ErrorMessage = report.Status.ErrorMessage;
  if (report.Status.DevicePath) twin.DevicePath = report.Status.DevicePath;
  twin.UpdatedAt = now();
  if (twin.Phase == phaseBefore) return diskRepo_.Save(ctx, twin).has_value();
  return writes_.save(ctx, diskRepo_, twin, KindBlockStorageDisk, std::nullopt).has_value();
}

Result<std::vector<domain::Disk>> DiskService::SyncDisks(const Context& ctx,
                                                         const std::vector<domain::Disk>& reported) const {
  const auto named = reportedNames(reported);
  if (auto st = queueForUnreported(ctx, named); !st) return fail(st.error());
  auto twins = diskRepo_.FindAllByKind(ctx, KindBlockStorageDisk);
  if (!twins) return fail(twins.error());
  if (auto st = dropRemovedTwins(ctx, *twins, named); !st) return fail(st.error());

  const auto index = byName(*twins);
  std::vector<domain::Disk> updated;
  for (const auto& report : reported) {
    auto found = index.find(report.Spec.Name);
    if (found == index.end()) continue;
    store::BlockDeviceEntity& twin = *found->second;
    if (applyReport(ctx, twin, report)) updated.push_back(diskEntityToModel(twin));
  }
  return updated;
}

}  // namespace zarn::service
