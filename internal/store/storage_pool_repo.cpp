#include "internal/store/storage_pool_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "storage_pool";
constexpr std::string_view kColumns =
    "id, owner_id, name, type, vg_name, size_bytes, free_bytes, phase, error_message, created_at, updated_at";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByOwnerID = selectFrom(kTable, kColumns, "WHERE owner_id = ? LIMIT 1");
const std::string kFindLogicalByName =
    selectFrom(kTable, kColumns, "WHERE name = ? AND owner_id IS NULL LIMIT 1");
const std::string kFindAllLogical =
    selectFrom(kTable, kColumns, "WHERE owner_id IS NULL ORDER BY created_at");
const std::string kFindAllOwned = selectFrom(kTable, kColumns, "WHERE owner_id IS NOT NULL");
constexpr std::string_view kDeleteByID = "DELETE FROM storage_pool WHERE id = ?";
constexpr std::string_view kDeleteByOwnerID = "DELETE FROM storage_pool WHERE owner_id = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.OwnerID, e.Name, e.Type, e.VgName, e.SizeBytes, e.FreeBytes, e.Phase,
                  e.ErrorMessage, e.CreatedAt, e.UpdatedAt);
}

}  // namespace

Result<StoragePoolEntity> scanStoragePool(const dqlite::Row& row) {
  StoragePoolEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

StoragePoolRepo::StoragePoolRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

StoragePoolRepo NewStoragePoolRepo(std::shared_ptr<dqlite::DB> db) { return StoragePoolRepo(std::move(db)); }

Status StoragePoolRepo::Save(const Context& ctx, const StoragePoolEntity& e) const {
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<StoragePoolEntity> StoragePoolRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanStoragePool);
}

Result<StoragePoolEntity> StoragePoolRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return queryOne(*db_, ctx, kFindByOwnerID, {ownerID}, scanStoragePool);
}

Result<StoragePoolEntity> StoragePoolRepo::FindLogicalByName(const Context& ctx,
                                                             std::string_view name) const {
  return queryOne(*db_, ctx, kFindLogicalByName, {name}, scanStoragePool);
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::FindAllLogical(const Context& ctx) const {
  return query(ctx, kFindAllLogical, {});
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::FindAllOwned(const Context& ctx) const {
  return query(ctx, kFindAllOwned, {});
}

Status StoragePoolRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return execute(*db_, ctx, kDeleteByID, {id});
}

Status StoragePoolRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return execute(*db_, ctx, kDeleteByOwnerID, {ownerID});
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::query(const Context& ctx, std::string_view q,
                                                              const dqlite::Params& args) const {
  return queryAll(*db_, ctx, q, args, scanStoragePool);
}

}  // namespace zarn::store
