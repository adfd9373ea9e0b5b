/*
 * Stores storage pools through one Table built from the column list and a tie of the entity's
 * fields, so scanning, binding and saving all follow one column order. Most methods forward to a
 * Table operation, on the shared handle or on a caller's transaction. Rows with a null owner_id
 * are logical pools and the others are owned copies; the statements here keep the two apart.
 * ListForAgent and DeleteByID also go through agent_, which keeps per-pool marks for the agent.
 */
#include "internal/store/storage_pool_repo.h"

#include "internal/store/table.h"

namespace zarn::store {

namespace {

// The std::tie order must match the column string: scan and the statements bind by position, and
// fromColumns also pairs names with fields by position.
const auto kTable = tableOf<StoragePoolEntity>(
    "storage_pool",
    "id, owner_id, name, type, vg_name, size_bytes, free_bytes, phase, error_message, created_at, updated_at",
    [](auto& e) {
      return std::tie(e.ID, e.OwnerID, e.Name, e.Type, e.VgName, e.SizeBytes, e.FreeBytes, e.Phase,
                      e.ErrorMessage, e.CreatedAt, e.UpdatedAt);
    });

// The statement uses IS NULL because = NULL matches no row. Without ORDER BY, LIMIT 1 picks an
// unspecified row if names repeat.
const std::string kFindLogicalByName = kTable.select("WHERE name = ? AND owner_id IS NULL LIMIT 1");
const std::string kFindAllLogical = kTable.select("WHERE owner_id IS NULL ORDER BY created_at");
// The condition comes without WHERE and has no placeholders, so FindPageLogical binds no values.
const PageStatements kFindPageLogical = kTable.pages("owner_id IS NULL", kOldestFirst);
const std::string kFindAllOwned = kTable.select("WHERE owner_id IS NOT NULL");

}  // namespace

Result<StoragePoolEntity> scanStoragePool(const dqlite::Row& row) { return kTable.scan(row); }

Result<StoragePoolEntity> storagePoolFromColumns(const StoredColumns& columns) {
  return kTable.fromColumns(columns);
}

// db_ is declared before agent_, so it copies db before agent_ takes it by move.
StoragePoolRepo::StoragePoolRepo(std::shared_ptr<dqlite::DB> db)
    : db_(db), agent_(std::move(db), "StoragePool") {}

StoragePoolRepo NewStoragePoolRepo(std::shared_ptr<dqlite::DB> db) { return StoragePoolRepo(std::move(db)); }

Status StoragePoolRepo::Save(const Context& ctx, const StoragePoolEntity& e) const {
  return kTable.save(*db_, ctx, e);
}

Status StoragePoolRepo::Save(const Context& ctx, dqlite::Tx& tx, const StoragePoolEntity& e) const {
  return kTable.save(tx, ctx, e);
}

// Returns false when the row is gone or its phase is no longer `phase`. The phase is bound after
// every column and the id.
Result<bool> StoragePoolRepo::UpdateInPhase(const Context& ctx, const StoragePoolEntity& e,
                                       std::string_view phase) const {
  return kTable.updateInPhase(*db_, ctx, e, phase);
}

Result<bool> StoragePoolRepo::UpdateInPhase(const Context& ctx, dqlite::Tx& tx, const StoragePoolEntity& e,
                                            std::string_view phase) const {
  return kTable.updateInPhase(tx, ctx, e, phase);
}

Result<StoragePoolEntity> StoragePoolRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<StoragePoolEntity> StoragePoolRepo::FindByID(const Context& ctx, dqlite::Tx& tx,
                                                    std::string_view id) const {
  return kTable.findByID(tx, ctx, id);
}

Result<StoragePoolEntity> StoragePoolRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.findByOwnerID(*db_, ctx, ownerID);
}

Result<StoragePoolEntity> StoragePoolRepo::FindLogicalByName(const Context& ctx,
                                                             std::string_view name) const {
  return kTable.one(*db_, ctx, kFindLogicalByName, {name});
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::FindAllLogical(const Context& ctx) const {
  return query(ctx, kFindAllLogical, {});
}

Result<Page<StoragePoolEntity>> StoragePoolRepo::FindPageLogical(const Context& ctx,
                                                                 const PageRequest& request) const {
  return kTable.pageByCreation(*db_, ctx, kFindPageLogical, {}, request);
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::FindAllOwned(const Context& ctx) const {
  return query(ctx, kFindAllOwned, {});
}

Result<std::vector<StoragePoolEntity>> StoragePoolRepo::ListForAgent(const Context& ctx) const {
  return listForAgent(*db_, ctx, kTable, agent_, kFindAllLogical, kFindAllOwned);
}

Status StoragePoolRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return deleteWithMark(*db_, ctx, kTable, agent_, id);
}

Status StoragePoolRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.deleteByOwnerID(*db_, ctx, ownerID);
}

Status StoragePoolRepo::DeleteByOwnerID(const Context& ctx, dqlite::Tx& tx, std::string_view ownerID) const {
  return kTable.deleteByOwnerID(tx, ctx, ownerID);
}

// Runs only on db_, never inside a transaction; each caller passes no parameters.
Result<std::vector<StoragePoolEntity>> StoragePoolRepo::query(const Context& ctx, std::string_view q,
                                                              const dqlite::Params& args) const {
  return kTable.all(*db_, ctx, q, args);
}

}  // namespace zarn::store
