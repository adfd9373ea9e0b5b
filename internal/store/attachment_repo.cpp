/*
 * Describes the `attachment` table once and builds every statement from that description at static
 * initialisation. Each repository method then forwards to the table helpers, either on the shared
 * handle or inside a caller's transaction. User rows and their compute twins share the table, so
 * most queries take the kind as a parameter. The compute agent's report touches only the phase,
 * through a separate reported-columns description.
 */
#include "internal/store/attachment_repo.h"

#include "internal/store/reported_columns.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

// The column list and the tied members must match position by position, because scanning, saving
// and building from columns all rely on that order.
const auto kTable = tableOf<AttachmentEntity>(
    "attachment",
    "id, kind, spec_vm_id, spec_disk_id, spec_device_name, spec_deleted_at, created_at, updated_at, phase, "
    "owner_id, project_id",
    [](auto& e) {
      return std::tie(e.ID, e.Kind, e.SpecVMID, e.SpecDiskID, e.SpecDeviceName, e.SpecDeletedAt, e.CreatedAt,
                      e.UpdatedAt, e.Phase, e.OwnerID, e.ProjectID);
    });

// An update that adds the condition `spec_deleted_at IS NULL`. A row whose deletion was asked for,
// or a row that is gone, is left untouched.
const std::string kUpdateUnlessDeleted = kTable.updateWhere("spec_deleted_at IS NULL");
const std::string kFindAllBySpecVMID = kTable.select("WHERE spec_vm_id = ?");
const std::string kFindAllBySpecDiskID = kTable.select("WHERE spec_disk_id = ?");
// Two page statements, because the project filter adds a second parameter.
const PageStatements kFindPageByKind = kTable.pages("kind = ?", kOldestFirst);
const PageStatements kFindPageByKindAndProject = kTable.pages("kind = ? AND project_id = ?", kOldestFirst);
// The placeholders are ordered disk id first, then kind.
const std::string kAnyUndeletedOfDisk =
    kTable.anyWhere("WHERE spec_disk_id = ? AND kind = ? AND spec_deleted_at IS NULL");

// A row with its deletion asked for matches whatever its phase. Passing the same phase twice is
// allowed.
constexpr std::string_view kFindIDsInPhasesOrDeleted =
    "SELECT id FROM attachment WHERE kind = ? AND (phase = ? OR phase = ? OR spec_deleted_at IS NOT NULL)";
// Plain SQL, because only two text columns are read and no entity is built.
constexpr std::string_view kFindSpecDiskIDs = "SELECT id, spec_disk_id FROM attachment WHERE kind = ?";

// ID is the key the update matches on; Phase is the only reported column.
const auto kReported = reportedColumnsOf<AttachmentReportedState>(
    "attachment", "id", "phase", [](auto& s) { return std::tie(s.ID); },
    [](auto& s) { return std::tie(s.Phase); });

}  // namespace

// Exposes the table's row scanning to code outside the repository.
Result<AttachmentEntity> scanAttachment(const dqlite::Row& row) { return kTable.scan(row); }

Result<AttachmentEntity> attachmentFromColumns(const StoredColumns& columns) {
  return kTable.fromColumns(columns);
}

AttachmentRepo::AttachmentRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

AttachmentRepo NewAttachmentRepo(std::shared_ptr<dqlite::DB> db) { return AttachmentRepo(std::move(db)); }

Status AttachmentRepo::Save(const Context& ctx, const AttachmentEntity& e) const {
  return kTable.save(*db_, ctx, e);
}

// Same as the handle overload, but the write joins `tx`.
Status AttachmentRepo::Save(const Context& ctx, dqlite::Tx& tx, const AttachmentEntity& e) const {
  return kTable.save(tx, ctx, e);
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

Result<Page<AttachmentEntity>> AttachmentRepo::FindPageByKind(const Context& ctx, std::string_view kind,
                                                              const std::optional<std::string>& projectID,
                                                              const PageRequest& request) const {
  // An engaged optional filters by project even when it holds the empty text. Only nullopt lists
  // the kind across all projects.
  if (projectID)
    return kTable.pageByCreation(*db_, ctx, kFindPageByKindAndProject, {kind, *projectID}, request);
  return kTable.pageByCreation(*db_, ctx, kFindPageByKind, {kind}, request);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecVMID(const Context& ctx,
                                                                        std::string_view vmID) const {
  // Both kinds are returned; the caller picks by Kind.
  return kTable.all(*db_, ctx, kFindAllBySpecVMID, {vmID});
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindAllBySpecDiskID(const Context& ctx,
                                                                          std::string_view diskID) const {
  return kTable.all(*db_, ctx, kFindAllBySpecDiskID, {diskID});
}

Result<bool> AttachmentRepo::AnyUndeletedOfDisk(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                                std::string_view diskID) const {
  // The arguments are bound as disk id, then kind, matching the placeholder order, not the
  // parameter order of this method.
  return kTable.any(tx, ctx, kAnyUndeletedOfDisk, {diskID, kind});
}

Result<int64_t> AttachmentRepo::CountByKindAndProject(const Context& ctx, dqlite::Tx& tx,
                                                      std::string_view kind,
                                                      std::string_view projectID) const {
  return kTable.countByKindAndProject(tx, ctx, kind, projectID);
}

Result<std::vector<AttachmentEntity>> AttachmentRepo::FindByIDs(const Context& ctx,
                                                                const std::vector<std::string>& ids) const {
  return kTable.findByIDs(*db_, ctx, ids);
}

Result<std::vector<std::string>> AttachmentRepo::FindIDsInPhasesOrDeleted(const Context& ctx,
                                                                          std::string_view kind,
                                                                          std::string_view phase,
                                                                          std::string_view otherPhase) const {
  // Each result row gives one id text.
  return queryTexts(*db_, ctx, kFindIDsInPhasesOrDeleted, {kind, phase, otherPhase});
}

Result<std::vector<std::pair<std::string, std::string>>> AttachmentRepo::FindSpecDiskIDs(
    const Context& ctx, std::string_view kind) const {
  // Each result row gives (id, spec_disk_id).
  return queryTextPairs(*db_, ctx, kFindSpecDiskIDs, {kind});
}

Result<std::vector<AttachmentReportedState>> AttachmentRepo::FindReportedStates(const Context& ctx,
                                                                                std::string_view kind) const {
  return kReported.allOfKind(*db_, ctx, kind);
}

Result<bool> AttachmentRepo::UpdateReportedState(const Context& ctx, dqlite::Tx& tx,
                                                 const AttachmentReportedState& state, Time at,
                                                 std::string_view phase) const {
  // The phase condition guards the write, so a row that moved on since it was read stays as it is.
  return kReported.update(tx, ctx, state, at, phase);
}

Status AttachmentRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  // Deletes only the `attachment` row, on the shared handle.
  return kTable.deleteByID(*db_, ctx, id);
}

}  // namespace zarn::store
