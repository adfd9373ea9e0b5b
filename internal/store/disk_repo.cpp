#include "internal/store/disk_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "disk";
constexpr std::string_view kColumns =
    "id, kind, spec_name, spec_size_gb, status_size_gb, created_at, updated_at, phase, deleted_at, owner_id, "
    "project_id, pool_id, device_path, lv_name";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByOwnerID = selectFrom(kTable, kColumns, "WHERE owner_id = ? LIMIT 1");
const std::string kFindByKindAndName =
    selectFrom(kTable, kColumns, "WHERE kind = ? AND spec_name = ? LIMIT 1");
const std::string kFindAllByKind = selectFrom(kTable, kColumns, "WHERE kind = ?");
constexpr std::string_view kDeleteByID = "DELETE FROM disk WHERE id = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.Kind, e.SpecName, e.SpecSizeGb, e.StatusSizeGb, e.CreatedAt, e.UpdatedAt, e.Phase,
                  e.DeletedAt, e.OwnerID, e.ProjectID, e.PoolID, e.DevicePath, e.LvName);
}

}  // namespace

Result<BlockDeviceEntity> scanDisk(const dqlite::Row& row) {
  BlockDeviceEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

DiskRepo::DiskRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

DiskRepo NewDiskRepo(std::shared_ptr<dqlite::DB> db) { return DiskRepo(std::move(db)); }

Status DiskRepo::Save(const Context& ctx, const BlockDeviceEntity& e) const {
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<BlockDeviceEntity> DiskRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanDisk);
}

Result<BlockDeviceEntity> DiskRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return queryOne(*db_, ctx, kFindByOwnerID, {ownerID}, scanDisk);
}

Result<BlockDeviceEntity> DiskRepo::FindByKindAndName(const Context& ctx, std::string_view kind,
                                                      std::string_view name) const {
  return queryOne(*db_, ctx, kFindByKindAndName, {kind, name}, scanDisk);
}

Result<std::vector<BlockDeviceEntity>> DiskRepo::FindAllByKind(const Context& ctx,
                                                               std::string_view kind) const {
  return queryAll(*db_, ctx, kFindAllByKind, {kind}, scanDisk);
}

Status DiskRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return execute(*db_, ctx, kDeleteByID, {id});
}

}  // namespace zarn::store
