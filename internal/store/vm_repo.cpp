#include "internal/store/vm_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "vm";
constexpr std::string_view kColumns =
    "id, kind, spec_name, spec_memory_mb, spec_cpu_cores, spec_percent, spec_login, spec_password, "
    "status_port, created_at, updated_at, phase, deleted_at, owner_id, project_id";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByOwnerID = selectFrom(kTable, kColumns, "WHERE owner_id = ? LIMIT 1");
const std::string kFindAllByKind = selectFrom(kTable, kColumns, "WHERE kind = ?");
constexpr std::string_view kDeleteByID = "DELETE FROM vm WHERE id = ?";
constexpr std::string_view kDeleteByOwnerID = "DELETE FROM vm WHERE owner_id = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.Kind, e.SpecName, e.SpecMemory, e.SpecCPU, e.SpecPercent, e.SpecLogin, e.SpecPass,
                  e.StatusPort, e.CreatedAt, e.UpdatedAt, e.Phase, e.DeletedAt, e.OwnerID, e.ProjectID);
}

}  // namespace

Result<VMEntity> scanVM(const dqlite::Row& row) {
  VMEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

VMRepo::VMRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

VMRepo NewVMRepo(std::shared_ptr<dqlite::DB> db) { return VMRepo(std::move(db)); }

Status VMRepo::Save(const Context& ctx, const VMEntity& e) const {
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<VMEntity> VMRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanVM);
}

Result<VMEntity> VMRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return queryOne(*db_, ctx, kFindByOwnerID, {ownerID}, scanVM);
}

Result<std::vector<VMEntity>> VMRepo::FindAllByKind(const Context& ctx, std::string_view kind) const {
  return queryAll(*db_, ctx, kFindAllByKind, {kind}, scanVM);
}

Status VMRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return execute(*db_, ctx, kDeleteByID, {id});
}

Status VMRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return execute(*db_, ctx, kDeleteByOwnerID, {ownerID});
}

}  // namespace zarn::store
