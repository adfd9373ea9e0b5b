#include "internal/store/physical_volume_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "physical_volume";
constexpr std::string_view kColumns =
    "id, owner_id, pool_id, stable_id, display_name, size_bytes, phase, error_message, created_at, "
    "updated_at";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByOwnerID = selectFrom(kTable, kColumns, "WHERE owner_id = ? LIMIT 1");
const std::string kFindLogicalByPoolID =
    selectFrom(kTable, kColumns, "WHERE pool_id = ? AND owner_id IS NULL");
const std::string kFindAllLogical = selectFrom(kTable, kColumns, "WHERE owner_id IS NULL");
const std::string kFindAllOwned = selectFrom(kTable, kColumns, "WHERE owner_id IS NOT NULL");
constexpr std::string_view kDeleteByID = "DELETE FROM physical_volume WHERE id = ?";
constexpr std::string_view kDeleteByOwnerID = "DELETE FROM physical_volume WHERE owner_id = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.OwnerID, e.PoolID, e.StableID, e.DisplayName, e.SizeBytes, e.Phase, e.ErrorMessage,
                  e.CreatedAt, e.UpdatedAt);
}

}  // namespace

Result<PhysicalVolumeEntity> scanPhysicalVolume(const dqlite::Row& row) {
  PhysicalVolumeEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

PhysicalVolumeRepo::PhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

PhysicalVolumeRepo NewPhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db) {
  return PhysicalVolumeRepo(std::move(db));
}

Status PhysicalVolumeRepo::Save(const Context& ctx, const PhysicalVolumeEntity& e) const {
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanPhysicalVolume);
}

Result<PhysicalVolumeEntity> PhysicalVolumeRepo::FindByOwnerID(const Context& ctx,
                                                               std::string_view ownerID) const {
  return queryOne(*db_, ctx, kFindByOwnerID, {ownerID}, scanPhysicalVolume);
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindLogicalByPoolID(
    const Context& ctx, std::string_view poolID) const {
  return query(ctx, kFindLogicalByPoolID, {poolID});
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindAllLogical(const Context& ctx) const {
  return query(ctx, kFindAllLogical, {});
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::FindAllOwned(const Context& ctx) const {
  return query(ctx, kFindAllOwned, {});
}

Status PhysicalVolumeRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return execute(*db_, ctx, kDeleteByID, {id});
}

Status PhysicalVolumeRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return execute(*db_, ctx, kDeleteByOwnerID, {ownerID});
}

Result<std::vector<PhysicalVolumeEntity>> PhysicalVolumeRepo::query(const Context& ctx, std::string_view q,
                                                                    const dqlite::Params& args) const {
  return queryAll(*db_, ctx, q, args, scanPhysicalVolume);
}

}  // namespace zarn::store
