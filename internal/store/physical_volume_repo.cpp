/*
 * Implements PhysicalVolumeRepo over kTable, a description of the physical_volume table that maps
 * its columns to the entity's fields. The statements are built once, at start-up, as
 * namespace-scope constants. Most methods forward to kTable against either the shared database or
 * a caller's transaction; ListForAgent and DeleteByID also go through agent_, the AgentView that
 * records what the agent was offered.
 */
#include "internal/store/physical_volume_repo.h"

#include "internal/store/table.h"

namespace zarn::store {

namespace {

// The column list and the tied fields name the same ten values in the same order.
const auto kTable = tableOf<PhysicalVolumeEntity>(
    "physical_volume",
    "id, owner_id, pool_id, stable_id, display_name, size_bytes, phase, error_message, created_at, "
    "updated_at",
    [](auto& e) {
      return std::tie(e.ID, e.OwnerID, e.PoolID, e.StableID, e.DisplayName, e.SizeBytes, e.Phase,
                      e.ErrorMessage, e.CreatedAt, e.UpdatedAt);
    });

// Logical rows are those with no owner_id; owned copies naming the same pool are excluded.
const std::string kFindLogicalByPoolID = kTable.select("WHERE pool_id = ? AND owner_id IS NULL");
// pages takes a bare condition, not "WHERE …"; kOldestFirst appends "(created_at, id) > (?, ?)"
// for later pages, and building it here adds both statements to madePageStatements.
const PageStatements kFindPageLogicalByPoolID =
    kTable.pages("pool_id = ? AND owner_id IS NULL", kOldestFirst);
const std::string kFindAllLogical = kTable.select("WHERE owner_id IS NULL");
const std::string kFindAllOwned = kTable.select("WHERE owner_id IS NOT NULL");
// Logical and owned rows can share a stable_id, so LIMIT 1 returns one of them.
const std::string kFindByStableID = kTable.select("WHERE stable_id = ? LIMIT 1");

}  // namespace

Result<PhysicalVolumeEntity> scanPhysicalVolume(const dqlite::Row& row) { return kTable.scan(row); }

Result<PhysicalVolumeEntity> physicalVolumeFromColumns(const StoredColumns& columns) {
  return kTable.fromColumns(columns);
}

// db_ is declared before agent_, so it copies the pointer before agent_ moves it; swapping the
// declarations would leave db_ empty.
PhysicalVolumeRepo::PhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db)
    : db_(db), agent_(std::move(db), "PhysicalVolume") {}

PhysicalVolumeRepo NewPhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db) {
  return PhysicalVolumeRepo(std::move(db));
}

Status PhysicalVolumeRepo::Save(const Context& ctx, const PhysicalVolumeEntity& e) const {
  return kTable.save(*db_, ctx, e);
}

Status PhysicalVolumeRepo::Save(const Context& ctx, dqlite::Tx& tx, const PhysicalVolumeEntity& e) const {
  return kTable.save(tx, ctx, e);
}

Result<bool> PhysicalVolumeRepo::UpdateInPhase(const Context& ctx, const PhysicalVolumeEntity& e,
                                       std::string_view phase) const {
  return kTable.updateInPhase(*db_, ctx, e, phase);
}

Result<bool> PhysicalVolumeRepo::UpdateInPhase(const Context& ctx, dqlite::Tx& tx,
                                               const PhysicalVolumeEntity& e, std::string_view phase) const {
  return kTable.updateInPhase(tx, ctx, e, phase);
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByID(const Context& ctx, dqlite::Tx& tx,
                                                          std::string_view id) const {
  return kTable.findByID(tx, ctx, id);
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByOwnerID(const Context& ctx,
                                                               std::string_view ownerID) const {
  return kTable.findByOwnerID(*db_, ctx, ownerID);
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindLogicalByPoolID(
    const Context& ctx, std::string_view poolID) const {
  // poolID binds to the statement's only placeholder.
  return query(ctx, kFindLogicalByPoolID, {poolID});
}

Result<Page<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindPageLogicalByPoolID(
    const Context& ctx, std::string_view poolID, const PageRequest& request) const {
  // Bound in order: poolID, then the key of request.after if any, then the limit plus one.
  return kTable.pageByCreation(*db_, ctx, kFindPageLogicalByPoolID, {poolID}, request);
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindAllLogical(const Context& ctx) const {
  return query(ctx, kFindAllLogical, {});
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindAllOwned(const Context& ctx) const {
  return query(ctx, kFindAllOwned, {});
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByStableID(const Context& ctx,
                                                                std::string_view stableID) const {
  return kTable.one(*db_, ctx, kFindByStableID, {stableID});
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::ListForAgent(const Context& ctx) const {
  // Both query texts are passed, so the agent is shown logical rows first, then owned ones.
  return listForAgent(*db_, ctx, kTable, agent_, kFindAllLogical, kFindAllOwned);
}

Status PhysicalVolumeRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return deleteWithMark(*db_, ctx, kTable, agent_, id);
}

Status PhysicalVolumeRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.deleteByOwnerID(*db_, ctx, ownerID);
}

Status PhysicalVolumeRepo::DeleteByOwnerID(const Context& ctx, dqlite::Tx& tx,
                                           std::string_view ownerID) const {
  return kTable.deleteByOwnerID(tx, ctx, ownerID);
}

// Shared by the list finders: each passes one of the constant statements and its values.
Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::query(const Context& ctx, std::string_view q,
                                                                    const dqlite::Params& args) const {
  return kTable.all(*db_, ctx, q, args);
}

}  // namespace zarn::store
