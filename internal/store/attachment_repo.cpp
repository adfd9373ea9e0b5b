#include "internal/store/attachment_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "attachment";
constexpr std::string_view kColumns =
    "id, kind, spec_vm_id, spec_disk_id, spec_device_name, spec_deleted_at, created_at, updated_at, phase, "
    "owner_id, project_id";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByOwnerID = selectFrom(kTable, kColumns, "WHERE owner_id = ? LIMIT 1");
const std::string kFindAllByKind = selectFrom(kTable, kColumns, "WHERE kind = ?");
const std::string kFindAllBySpecVMID = selectFrom(kTable, kColumns, "WHERE spec_vm_id = ?");
const std::string kFindAllBySpecDiskID = selectFrom(kTable, kColumns, "WHERE spec_disk_id = ?");
constexpr std::string_view kDeleteByID = "DELETE FROM attachment WHERE id = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.Kind, e.SpecVMID, e.SpecDiskID, e.SpecDeviceName, e.SpecDeletedAt, e.CreatedAt,
                  e.UpdatedAt, e.Phase, e.OwnerID, e.ProjectID);
}

}  // namespace

Result<AttachmentEntity> scanAttachment(const dqlite::Row& row) {
  AttachmentEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

AttachmentRepo::AttachmentRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

AttachmentRepo NewAttachmentRepo(std::shared_ptr<dqlite::DB> db) { return AttachmentRepo(std::move(db)); }

Status AttachmentRepo::Save(const Context& ctx, const AttachmentEntity& e) const {
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<AttachmentEntity> AttachmentRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanAttachment);
}

Result<AttachmentEntity> AttachmentRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return queryOne(*db_, ctx, kFindByOwnerID, {ownerID}, scanAttachment);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllByKind(const Context& ctx,
                                                                    std::string_view kind) const {
  return queryAll(*db_, ctx, kFindAllByKind, {kind}, scanAttachment);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecVMID(const Context& ctx,
                                                                        std::string_view vmID) const {
  return queryAll(*db_, ctx, kFindAllBySpecVMID, {vmID}, scanAttachment);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecDiskID(const Context& ctx,
                                                                          std::string_view diskID) const {
  return queryAll(*db_, ctx, kFindAllBySpecDiskID, {diskID}, scanAttachment);
}

Status AttachmentRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return execute(*db_, ctx, kDeleteByID, {id});
}

}  // namespace zarn::store
