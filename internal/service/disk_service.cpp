/*
 * Serves users' disks and folds the block-storage agent's reports into the twin rows. User calls
 * resolve the caller through requirePrincipal, read or change "Disk" rows through the repository,
 * and save each change with TaskedWrites together with its event entry. A report is read against
 * the stored twins by name. Unsettled user disks that the report omits go to revisitSteps, and
 * "DELETING" twins it omits are dropped. Twins it changes are rewritten, and all these steps run
 * in one ReportWrites commit. The two agent calls check no principal here.
 */
#include "internal/service/disk_service.h"

#include <unordered_map>

#include "internal/domain/messages/disk.h"
#include "internal/domain/vocabulary.h"
#include "internal/log/quote.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

using domain::KindBlockStorageDisk;
using domain::KindDisk;

// Duplicate names in a report collapse to one entry, so only presence by name counts.
std::unordered_set<std::string> reportedNames(const std::vector<domain::Disk>& reported) {
  std::unordered_set<std::string> names;
  for (const auto& disk : reported) names.insert(disk.Spec.Name);
  return names;
}

// What a block-storage report says of a twin: the only state a report compares and writes. A
// report without a device path keeps the stored one.
void applyReport(store::DiskReportedState& twin, const domain::Disk& report) {
  twin.Phase = report.Status.Phase;
  twin.StatusSizeGb = report.Status.SizeGb;
  // The phase, size and error are always overwritten, even with empty values.
  if (report.Status.DevicePath) twin.DevicePath = report.Status.DevicePath;
  twin.ErrorMessage = report.Status.ErrorMessage;
}

// A new phase or error moves the disk on.
bool movesOn(const store::DiskReportedState& stored, const store::DiskReportedState& next) {
  // A report that differs only in size or device path returns false here.
  return stored.Phase != next.Phase || stored.ErrorMessage != next.ErrorMessage;
}

// Pairs the user kind with the twin kind and the two functions above, for use by changedTwins.
const TwinFold<store::DiskReportedState, domain::Disk> kTwinReports{KindDisk, KindBlockStorageDisk,
                                                                    applyReport, movesOn};

// Twins by name; of several with one name the one read last wins.
std::unordered_map<std::string, const store::DiskReportedState*> byName(
    const std::vector<store::DiskReportedState>& twins) {
  std::unordered_map<std::string, const store::DiskReportedState*> index;
  // The stored pointers point into `twins`, so the index is valid only while that vector lives
  // unchanged; SyncDisks keeps it alive for the whole fold.
  for (const auto& twin : twins) index.insert_or_assign(twin.SpecName, &twin);
  return index;
}

}  // namespace

Status DiskService::checkPoolReady(const Context& ctx, store::dqlite::Tx& tx,
                                   const std::string& poolID) const {
  auto pool = poolRepo_.FindByID(ctx, tx, poolID);
  if (!pool) return wrapped("pool", pool.error());
  if (pool->Phase != domain::PhaseDone) {
    // The refusal names the quoted pool ID and the phase it is in, for example a pool still in
    // "CREATED".
    return domain::refusal(domain::messages::disk::kPoolNotReady, {log::quote(poolID), pool->Phase});
  }
  return {};
}

Result<domain::Disk> DiskService::Create(const Context& ctx, const domain::Disk& disk) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // Checked before the clock or the UUID is touched, so a request without a pool writes nothing.
  if (disk.Spec.PoolID.empty()) return domain::refusal(domain::messages::disk::kPoolRequired);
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
  // The volume name comes from the disk name alone, for example "data" gives "disk-data".
  row.LvName = "disk-" + disk.Spec.Name;

  // Runs inside the save's transaction: the pool's readiness first, then the project's count of
  // "Disk" rows against limits_.
  auto checks = [&](store::dqlite::Tx& tx) -> Status {
    if (auto st = checkPoolReady(ctx, tx, disk.Spec.PoolID); !st) return st;
    return withinProjectLimit(diskRepo_.CountByKindAndProject(ctx, tx, KindDisk, principal->UserID), limits_,
                              Counted::Disks);
  };
  auto entry = diskCreateEvent(row.SpecName, row.SpecSizeGb);
  if (auto st = writes_.save(ctx, diskRepo_, row, KindDisk, entry, {.row = "save disk"}, checks); !st) {
    return fail(st.error());
  }
  // Built from the row as saved, without reading it back.
  return diskEntityToModel(row);
}

Result<std::vector<domain::Disk>> DiskService::FindAllByPool(const Context& ctx,
                                                             std::string_view poolID) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // Rows of every project are read and then filtered here by visibility and pool.
  auto rows = diskRepo_.FindAllByKind(ctx, KindDisk);
  if (!rows) return fail(rows.error());
  std::vector<domain::Disk> disks;
  for (const auto& row : *rows) {
    if (!domain::visibleToPrincipal(*principal, row.ProjectID)) continue;
    // A disk with no stored pool compares unequal to any non-empty ID, so it is listed only when
    // no pool is asked for.
    if (!poolID.empty() && row.PoolID != poolID) continue;
    disks.push_back(diskEntityToModel(row));
  }
  return disks;
}

Result<Page<domain::Disk>> DiskService::FindPageByPool(const Context& ctx, std::string_view poolID,
                                                       const PageRequest& request) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // An empty ID becomes nullopt, which asks the repository for every pool.
  const auto pool = poolID.empty() ? std::nullopt : std::optional<std::string>(poolID);
  auto rows = diskRepo_.FindPageByKind(ctx, KindDisk, listedProject(*principal), pool, request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), diskEntityToModel);
}

Result<domain::Disk> DiskService::FindByName(const Context& ctx, std::string_view name) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // The user kind is tried first. A row that is found but invisible, or not found, falls through
  // to the twin kind, and any other error stops the search.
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
    // No visibility check is made here, unlike FindByName, so a name held by another project still
    // counts.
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

  // Only the deletion time changes, and the save passes no checks, so the pool and the project
  // limit are not looked at again.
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
  // Twins follow all user disks in one list, each kind in the repository's order.
  disks.insert(disks.end(), twinModels.begin(), twinModels.end());
  return disks;
}

// The disks the report does not name that a handler can move on (rowsToRevisit): a new disk's
// twin is made anew, a deleted one's removal finishes.
Result<std::vector<std::string>> DiskService::unnamedToRevisit(
    const Context& ctx, const std::unordered_set<std::string>& named) const {
  // Pairs of ID and name for user disks in "CREATED" or "PROCESSING" or already deleted.
  auto unsettled =
      diskRepo_.FindNamesInPhasesOrDeleted(ctx, KindDisk, domain::PhaseCreated, domain::PhaseProcessing);
  if (!unsettled) return fail(unsettled.error());
  std::vector<std::string> unnamed;
  for (const auto& [id, name] : *unsettled) {
    // Collects IDs, not names, because revisiting works by row.
    if (!named.contains(name)) unnamed.push_back(id);
  }
  return rowsToRevisit(ctx, reports_, KindDisk, std::move(unnamed));
}

// A twin in "DELETING" that the report leaves out has lost its volume: it goes, and its user's
// disk is looked at again, which removes it.
void DiskService::dropRemovedTwins(std::vector<ReportWrites::Step>& steps, const Context& ctx,
                                   const std::vector<store::DiskReportedState>& twins,
                                   const std::unordered_set<std::string>& named) const {
  for (const auto& twin : twins) {
    if (twin.Phase != domain::PhaseDeleting || named.contains(twin.SpecName)) continue;
    // The step holds references to `twin`, `ctx` and this service, so it must run before `twins`
    // goes; SyncDisks commits while they live.
    steps.push_back([&](store::dqlite::Tx& tx) -> Status {
      if (auto st = diskRepo_.DeleteByID(ctx, tx, twin.ID); !st) return st;
      // A twin with no owner, or an empty one, is only deleted, and nothing is queued.
      if (!twin.OwnerID || twin.OwnerID->empty()) return {};
      return reports_.queue(ctx, tx, KindDisk, *twin.OwnerID);
    });
  }
}

Result<std::vector<domain::Disk>> DiskService::SyncDisks(const Context& ctx,
                                                         const std::vector<domain::Disk>& reported) const {
  // Read once, so every twin changed by this report gets the same time.
  const Time at = now();
  const auto named = reportedNames(reported);
  auto revisit = unnamedToRevisit(ctx, named);
  if (!revisit) return fail(revisit.error());
  auto twins = diskRepo_.FindReportedStates(ctx, KindBlockStorageDisk);
  if (!twins) return fail(twins.error());
  // Report records are matched to twins by Spec.Name; a name with no stored twin finds none in the
  // index.
  const auto changes = changedTwins(
      byName(*twins), reported, [](const domain::Disk& r) { return r.Spec.Name; }, kTwinReports);

  std::vector<ReportWrites::Step> steps;
  std::vector<std::string> written;
  // The steps go in a fixed order: revisits first, then dropped twins, then changed twins, all in
  // the single commit below.
  revisitSteps(steps, ctx, reports_, KindDisk, *revisit);
  dropRemovedTwins(steps, ctx, *twins, named);
  changeSteps(steps, ctx, reports_, diskRepo_, KindBlockStorageDisk, changes, at, written);
  if (auto st = reports_.commit(ctx, steps); !st) return fail(st.error());
  // The changed twins are read back after the commit, so the result shows what was stored.
  return updatedTwins(ctx, diskRepo_, written, diskEntityToModel);
}

}  // namespace zarn::service
