/*
 * Maps rows of the vm table to VMEntity through kTable, one column list and tie shared by the
 * generic read, write, page, count and delete helpers. A second mapping, kReported, covers only
 * the columns a report changes, keyed by id. Several methods come in pairs, one on the shared
 * database and one inside a caller's transaction, so a VM can commit together with other rows such
 * as its task.
 */
#include "internal/store/vm_repo.h"

#include "internal/store/reported_columns.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

const auto kTable = tableOf<VMEntity>(
    "vm",
    "id, kind, spec_name, spec_memory_mb, spec_cpu_cores, spec_percent, spec_login, spec_password, "
    "status_port, created_at, updated_at, phase, deleted_at, owner_id, project_id, error_message",
    [](auto& e) {
      // The tie lists the sixteen fields in the column text's order, position for position.
      return std::tie(e.ID, e.Kind, e.SpecName, e.SpecMemory, e.SpecCPU, e.SpecPercent, e.SpecLogin,
                      e.SpecPass, e.StatusPort, e.CreatedAt, e.UpdatedAt, e.Phase, e.DeletedAt, e.OwnerID,
                      e.ProjectID, e.ErrorMessage);
    });

// Built once from kTable with deleted_at IS NULL as the extra condition, so a VM marked deleted is
// not overwritten by a late update.
const std::string kUpdateUnlessDeleted = kTable.updateWhere("deleted_at IS NULL");
const std::string kFindAllByKindAndProject = kTable.select("WHERE kind = ? AND project_id = ?");
// Both page statements order newest first; FindPageByKind picks between them by whether a project
// id is given.
const PageStatements kFindPageByKind = kTable.pages("kind = ?", kNewestFirst);
const PageStatements kFindPageByKindAndProject = kTable.pages("kind = ? AND project_id = ?", kNewestFirst);
// The phase tests and the deleted test are grouped in parentheses so kind = ? still applies to all
// of them; without the grouping a deleted row of any kind would match. The parameters bind in
// order: kind, phase, otherPhase.
constexpr std::string_view kFindIDsInPhasesOrDeleted =
    "SELECT id FROM vm WHERE kind = ? AND (phase = ? OR phase = ? OR deleted_at IS NOT NULL)";

// Reads and writes only phase, status_port and error_message by id, so a reported update leaves
// the spec, ownership and deletion columns as they are.
const auto kReported = reportedColumnsOf<VMReportedState>(
    "vm", "id", "phase, status_port, error_message", [](auto& s) { return std::tie(s.ID); },
    [](auto& s) { return std::tie(s.Phase, s.StatusPort, s.ErrorMessage); });

}  // namespace

Result<VMEntity> scanVM(const dqlite::Row& row) { return kTable.scan(row); }

Result<VMEntity> vmFromColumns(const StoredColumns& columns) { return kTable.fromColumns(columns); }

VMRepo::VMRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

VMRepo NewVMRepo(std::shared_ptr<dqlite::DB> db) { return VMRepo(std::move(db)); }

Status VMRepo::Save(const Context& ctx, const VMEntity& e) const { return kTable.save(*db_, ctx, e); }

Status VMRepo::Save(const Context& ctx, dqlite::Tx& tx, const VMEntity& e) const {
  return kTable.save(tx, ctx, e);
}

Result<bool> VMRepo::UpdateUnlessDeleted(const Context& ctx, const VMEntity& e) const {
  return kTable.updateWith(*db_, ctx, kUpdateUnlessDeleted, e);
}

Result<bool> VMRepo::UpdateUnlessDeleted(const Context& ctx, dqlite::Tx& tx, const VMEntity& e) const {
  return kTable.updateWith(tx, ctx, kUpdateUnlessDeleted, e);
}

Result<VMEntity> VMRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<VMEntity> VMRepo::FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const {
  return kTable.findByID(tx, ctx, id);
}

Result<VMEntity> VMRepo::FindByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.findByOwnerID(*db_, ctx, ownerID);
}

Result<VMEntity> VMRepo::FindByOwnerID(const Context& ctx, dqlite::Tx& tx, std::string_view ownerID) const {
  return kTable.findByOwnerID(tx, ctx, ownerID);
}

Result<std::vector<VMEntity>> VMRepo::FindAllByKind(const Context& ctx, std::string_view kind) const {
  return kTable.findAllByKind(*db_, ctx, kind);
}

Result<std::vector<VMEntity>> VMRepo::FindAllByKindAndProject(const Context& ctx, std::string_view kind,
                                                              std::string_view projectID) const {
  return kTable.all(*db_, ctx, kFindAllByKindAndProject, {kind, projectID});
}

Result<Page<VMEntity>> VMRepo::FindPageByKind(const Context& ctx, std::string_view kind,
                                              const std::optional<std::string>& projectID,
                                              const PageRequest& request) const {
  // With a project id the filter binds two values, kind and project; without one it binds kind
  // alone.
  if (projectID)
    return kTable.pageByCreation(*db_, ctx, kFindPageByKindAndProject, {kind, *projectID}, request);
  return kTable.pageByCreation(*db_, ctx, kFindPageByKind, {kind}, request);
}

// Only a transaction form exists, so the count is read inside the caller's transaction, where that
// transaction's own uncommitted rows are counted too.
Result<int64_t> VMRepo::CountByKindAndProject(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                              std::string_view projectID) const {
  return kTable.countByKindAndProject(tx, ctx, kind, projectID);
}

Result<std::vector<VMEntity>> VMRepo::FindByIDs(const Context& ctx,
                                                const std::vector<std::string>& ids) const {
  return kTable.findByIDs(*db_, ctx, ids);
}

Result<std::vector<std::string>> VMRepo::FindIDsInPhasesOrDeleted(const Context& ctx, std::string_view kind,
                                                                  std::string_view phase,
                                                                  std::string_view otherPhase) const {
  return queryTexts(*db_, ctx, kFindIDsInPhasesOrDeleted, {kind, phase, otherPhase});
}

Result<std::vector<VMReportedState>> VMRepo::FindReportedStates(const Context& ctx,
                                                                std::string_view kind) const {
  return kReported.allOfKind(*db_, ctx, kind);
}

Result<bool> VMRepo::UpdateReportedState(const Context& ctx, dqlite::Tx& tx, const VMReportedState& state,
                                         Time at, std::string_view phase) const {
  return kReported.update(tx, ctx, state, at, phase);
}

Status VMRepo::DeleteByID(const Context& ctx, std::string_view id) const {
  return kTable.deleteByID(*db_, ctx, id);
}

Status VMRepo::DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const {
  return kTable.deleteByOwnerID(*db_, ctx, ownerID);
}

}  // namespace zarn::store
