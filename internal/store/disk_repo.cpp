/*
 * Stores disks and their block-storage twins in `disk`. One column-tuple description yields the
 * save, guarded update, lookup, paging, count and delete statements. A second, narrower
 * description reads the identifying columns and writes only the columns an agent report carries.
 * Most operations exist twice, once on the shared database and once inside a caller's transaction,
 * so that a check or write commits together with the rest of that transaction. Paging is oldest
 * first and uses one of four prepared statements, picked by which of pool and project are given.
 */
#include "internal/store/disk_repo.h"

#include "internal/store/reported_columns.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

// The column list and the tie must stay in the same order, since column i is read into and written
// from field i.
const auto kTable = tableOf<BlockDeviceEntity>(
    "disk",
    "id, kind, spec_name, spec_size_gb, status_size_gb, created_at, updated_at, phase, deleted_at, owner_id, "
    "project_id, pool_id, device_path, lv_name, error_message",
    [](auto& e) {
      return std::tie(e.ID, e.Kind, e.SpecName, e.SpecSizeGb, e.StatusSizeGb, e.CreatedAt, e.UpdatedAt,
                      e.Phase, e.DeletedAt, e.OwnerID, e.ProjectID, e.PoolID, e.DevicePath, e.LvName,
                      e.ErrorMessage);
    });

// The update applies only to a row whose deleted_at is still NULL; when no row qualifies the
// result is false and nothing is written.
const std::string kUpdateUnlessDeleted = kTable.updateWhere("deleted_at IS NULL");
// Without an ORDER BY, LIMIT 1 returns some one of the rows that share a kind and name, with no
// defined choice.
const std::string kFindByKindAndName = kTable.select("WHERE kind = ? AND spec_name = ? LIMIT 1");
const PageStatements kFindPageByKind = kTable.pages("kind = ?", kOldestFirst);
const PageStatements kFindPageByKindAndProject = kTable.pages("kind = ? AND project_id = ?", kOldestFirst);
// pool_id comes before kind here, and placeholders bind by position, so FindPageByKind passes
// {pool, kind}. Reordering these conditions means reordering its arguments too.
const PageStatements kFindPageByKindAndPool = kTable.pages("pool_id = ? AND kind = ?", kOldestFirst);
const PageStatements kFindPageByKindPoolAndProject =
    kTable.pages("pool_id = ? AND kind = ? AND project_id = ?", kOldestFirst);
// Yes/no only; the `deleted_at IS NULL` filter makes disks already marked for deletion not count.
const std::string kAnyUndeletedInPool =
    kTable.anyWhere("WHERE pool_id = ? AND kind = ? AND deleted_at IS NULL");

// Returns (id, spec_name) text pairs for disks of one kind in either of two phases or with a
// deletion asked for.
constexpr std::string_view kFindNamesInPhasesOrDeleted =
    "SELECT id, spec_name FROM disk WHERE kind = ? AND (phase = ? OR phase = ? OR deleted_at IS NOT NULL)";
// Both owner_id and device_path must be set, so every pair has two non-NULL strings.
constexpr std::string_view kFindDevicePathsByOwner =
    "SELECT owner_id, device_path FROM disk WHERE kind = ? AND owner_id IS NOT NULL AND device_path IS NOT "
    "NULL";

// The first tie only identifies the row read back; the second lists the four reported columns, in
// the order of their column list.
const auto kReported = reportedColumnsOf<DiskReportedState>(
    "disk", "id, spec_name, owner_id", "phase, status_size_gb, device_path, error_message",
    [](auto& s) { return std::tie(s.ID, s.SpecName, s.OwnerID); },
    [](auto& s) { return std::tie(s.Phase, s.StatusSizeGb, s.DevicePath, s.ErrorMessage); });

}  // namespace

Result<BlockDeviceEntity> scanDisk(const dqlite::Row& row) { return kTable.scan(row); }

Result<BlockDeviceEntity> diskFromColumns(const StoredColumns& columns) {
  return kTable.fromColumns(columns);
}

DiskRepo::DiskRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

DiskRepo NewDiskRepo(std::shared_ptr<dqlite::DB> db) { return DiskRepo(std::move(db)); }

Status DiskRepo::Save(const Context& ctx, const BlockDeviceEntity& e) const {
  return kTable.save(*db_, ctx, e);
}

Status DiskRepo::Save(const Context& ctx, dqlite::Tx& tx, const BlockDeviceEntity& e) const {
  return kTable.save(tx, ctx, e);
}

// A false result means the row was gone or marked deleted; the caller's copy was not written.
Result<bool> DiskRepo::UpdateUnlessDeleted(const Context& ctx, const BlockDeviceEntity& e) const {
  return kTable.updateWith(*db_, ctx, kUpdateUnlessDeleted, e);
}

Result<bool> DiskRepo::UpdateUnlessDeleted(const Context& ctx, dqlite::Tx& tx,
                                           const BlockDeviceEntity& e) const {
  return kTable.updateWith(tx, ctx, kUpdateUnlessDeleted, e);
}

Result<BlockDeviceEntity> DiskRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<BlockDeviceEntity> DiskRepo::FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const {
  return kTable.findByID(tx, ctx, id);
}

Result<BlockDeviceEntity> DiskRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.findByOwnerID(*db_, ctx, ownerID);
}

Result<BlockDeviceEntity> DiskRepo::FindByKindAndName(const Context& ctx, std::string_view kind,
                                                      std::string_view name) const {
  return kTable.one(*db_, ctx, kFindByKindAndName, {kind, name});
}

Result<std::vector<BlockDeviceEntity>> DiskRepo::FindAllByKind(const Context& ctx,
                                                               std::string_view kind) const {
  return kTable.findAllByKind(*db_, ctx, kind);
}

Result<Page<BlockDeviceEntity>> DiskRepo::FindPageByKind(const Context& ctx, std::string_view kind,
                                                         const std::optional<std::string>& projectID,
                                                         const std::optional<std::string>& poolID,
                                                         const PageRequest& request) const {
  // Both filters are tested first: checking one alone first would pick a statement that drops the
  // other filter. For example, pool "p" with no project uses kFindPageByKindAndPool bound to {"p",
  // kind}.
  if (poolID && projectID) {
    return kTable.pageByCreation(*db_, ctx, kFindPageByKindPoolAndProject, {*poolID, kind, *projectID},
                                 request);
  }
  if (poolID) return kTable.pageByCreation(*db_, ctx, kFindPageByKindAndPool, {*poolID, kind}, request);
  if (projectID)
    return kTable.pageByCreation(*db_, ctx, kFindPageByKindAndProject, {kind, *projectID}, request);
  return kTable.pageByCreation(*db_, ctx, kFindPageByKind, {kind}, request);
}

Result<int64_t> DiskRepo::CountByKindAndProject(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                                std::string_view projectID) const {
  // Counting inside `tx` lets a limit check and the insert it guards commit together.
  return kTable.countByKindAndProject(tx, ctx, kind, projectID);
}

Result<bool> DiskRepo::AnyUndeletedInPool(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                          std::string_view poolID) const {
  // Bound as (pool, kind) to match the placeholder order of kAnyUndeletedInPool.
  return kTable.any(tx, ctx, kAnyUndeletedInPool, {poolID, kind});
}

Result<std::vector<BlockDeviceEntity>> DiskRepo::FindByIDs(const Context& ctx,
                                                           const std::vector<std::string>& ids) const {
  return kTable.findByIDs(*db_, ctx, ids);
}

Result<std::vector<std::pair<std::string, std::string>>> DiskRepo::FindNamesInPhasesOrDeleted(
    const Context& ctx, std::string_view kind, std::string_view phase, std::string_view otherPhase) const {
  // The three values bind to kind, then the two phases, in the statement's placeholder order.
  return queryTextPairs(*db_, ctx, kFindNamesInPhasesOrDeleted, {kind, phase, otherPhase});
}

Result<std::vector<std::pair<std::string, std::string>>> DiskRepo::FindDevicePathsByOwner(
    const Context& ctx, std::string_view kind) const {
  return queryTextPairs(*db_, ctx, kFindDevicePathsByOwner, {kind});
}

Result<std::vector<DiskReportedState>> DiskRepo::FindReportedStates(const Context& ctx,
                                                                    std::string_view kind) const {
  return kReported.allOfKind(*db_, ctx, kind);
}

Result<bool> DiskRepo::UpdateReportedState(const Context& ctx, dqlite::Tx& tx, const DiskReportedState& state,
                                           Time at, std::string_view phase) const {
  // `phase` guards the write: a row that has left that phase since it was read is not written, and
  // the result is false.
  return kReported.update(tx, ctx, state, at, phase);
}

Status DiskRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return kTable.deleteByID(*db_, ctx, id);
}

Status DiskRepo::DeleteByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const {
  return kTable.deleteByID(tx, ctx, id);
}

}  // namespace zarn::store
