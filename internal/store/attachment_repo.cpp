#include "internal/store/attachment_repo.h"

#include "internal/store/table.h"

namespace zarn::store {

namespace {

const auto kTable = tableOf<AttachmentEntity>(
    "attachment",
    "id, kind, spec_vm_id, spec_disk_id, spec_device_name, spec_deleted_at, created_at, updated_at, phase, "
    "owner_id, project_id",
    [](auto& e) {
      return std::tie(e.ID, e.Kind, e.SpecVMID, e.SpecDiskID, e.SpecDeviceName, e.SpecDeletedAt, e.CreatedAt,
                      e.UpdatedAt, e.Phase, e.OwnerID, e.ProjectID);
    });

const std::string kUpdateUnlessDeleted = kTable.updateWhere("spec_deleted_at IS NULL");
const std::string kFindAllBySpecVMID = kTable.select("WHERE spec_vm_id = ?");
const std::string kFindAllBySpecDiskID = kTable.select("WHERE spec_disk_id = ?");
const std::string kAnyUndeletedOfDisk =
    kTable.anyWhere("WHERE spec_disk_id = ? AND kind = ? AND spec_deleted_at IS NULL");

}  // namespace

Result<AttachmentEntity> scanAttachment(const dqlite::Row& row) { return kTable.scan(row); }

AttachmentRepo::AttachmentRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

AttachmentRepo NewAttachmentRepo(std::shared_ptr<dqlite::DB> db) { return AttachmentRepo(std::move(db)); }

Status AttachmentRepo::Save(const Context& ctx, const AttachmentEntity& e) const {
  return kTable.save(*db_, ctx, e);
}

Status AttachmentRepo::Save(const Context& ctx, dqlite::Tx& tx, const AttachmentEntity& e) const {
  return kTable.save(tx, ctx, e);
}

Result<bool> AttachmentRepo::Update(const Context& ctx, const AttachmentEntity& e) const {
  return kTable.update(*db_, ctx, e);
}

Result<bool> AttachmentRepo::UpdateUnlessDeleted(const Context& ctx, const AttachmentEntity& e) const {
  return kTable.updateWith(*db_, ctx, kUpdateUnlessDeleted, e);
}

Result<AttachmentEntity> AttachmentRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<AttachmentEntity> AttachmentRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.findByOwnerID(*db_, ctx, ownerID);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllByKind(const Context& ctx,
                                                                    std::string_view kind) const {
  return kTable.findAllByKind(*db_, ctx, kind);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecVMID(const Context& ctx,
                                                                        std::string_view vmID) const {
  return kTable.all(*db_, ctx, kFindAllBySpecVMID, {vmID});
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecDiskID(const Context& ctx,
                                                                          std::string_view diskID) const {
  return kTable.all(*db_, ctx, kFindAllBySpecDiskID, {diskID});
}

Result<bool> AttachmentRepo::AnyUndeletedOfDisk(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                                std::string_view diskID) const {
  return kTable.any(tx, ctx, kAnyUndeletedOfDisk, {diskID, kind});
}

Result<int64_t> AttachmentRepo::CountByKindAndProject(const Context& ctx, dqlite::Tx& tx,
                                                      std::string_view kind,
                                                      std::string_view projectID) const {
  return kTable.countByKindAndProject(tx, ctx, kind, projectID);
}

Status AttachmentRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return kTable.deleteByID(*db_, ctx, id);
}

}  // namespace zarn::store
