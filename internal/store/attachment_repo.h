#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

// A row of `attachment`: a user's attachment (kind "Attachment") or its compute twin
// ("ComputeAttachment"). Both name the user's VM in SpecVMID; SpecDiskID holds the disk's id in
// the user's row but the disk's name in the twin, which is what the compute agent knows it by.
struct AttachmentEntity {
  std::string ID;
  std::string Kind;
  std::string SpecVMID;
  std::string SpecDiskID;
  std::optional<std::string> SpecDeviceName{};
  std::optional<Time> SpecDeletedAt{};
  Time CreatedAt{};
  std::optional<Time> UpdatedAt{};
  std::string Phase;
  std::optional<std::string> OwnerID{};
  std::optional<std::string> ProjectID{};

  bool operator==(const AttachmentEntity&) const = default;
};

Result<AttachmentEntity> scanAttachment(const dqlite::Row& row);
// The same from the columns by name, as the change feed keeps a row.
Result<AttachmentEntity> attachmentFromColumns(const StoredColumns& columns);

// What the compute agent reports of a twin: the columns a report is compared with and, where
// they differ, the only ones it writes (besides the update time).
struct AttachmentReportedState {
  std::string ID;
  std::string Phase;

  bool operator==(const AttachmentReportedState&) const = default;
};

class AttachmentRepo {
 public:
  explicit AttachmentRepo(std::shared_ptr<dqlite::DB> db);

  // Inserts the row, or overwrites every column of an existing one except created_at.
  Status Save(const Context& ctx, const AttachmentEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Status Save(const Context& ctx, dqlite::Tx& tx, const AttachmentEntity& e) const;
  // Saves the row only while it exists and its deletion has not been asked for; false when
  // either changed since it was read, and the stored row stays as it is. A handler that copies
  // the agent's result into the user's row writes this way, so that it cannot undo a deletion
  // the user asked for in between.
  Result<bool> UpdateUnlessDeleted(const Context& ctx, const AttachmentEntity& e) const;
  Result<AttachmentEntity> FindByID(const Context& ctx, std::string_view id) const;
  // One of the rows that name the owner; which one is not defined.
  Result<AttachmentEntity> FindByOwnerID(const Context& ctx, std::string_view ownerID) const;
  Result<std::vector<AttachmentEntity>> FindAllByKind(const Context& ctx, std::string_view kind) const;
  // A page of the rows of `kind`, oldest first; with a project only its rows.
  Result<Page<AttachmentEntity>> FindPageByKind(const Context& ctx, std::string_view kind,
                                                const std::optional<std::string>& projectID,
                                                const PageRequest& request) const;
  // Rows of both kinds.
  Result<std::vector<AttachmentEntity>> FindAllBySpecVMID(const Context& ctx, std::string_view vmID) const;
  // Rows of both kinds: a disk's id finds user rows, its name finds twins.
  Result<std::vector<AttachmentEntity>> FindAllBySpecDiskID(const Context& ctx,
                                                            std::string_view diskID) const;
  // Whether, within `tx`, a row of `kind` naming the disk has no deletion asked for.
  Result<bool> AnyUndeletedOfDisk(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                  std::string_view diskID) const;
  // How many rows of `kind` the project holds, counted within `tx` off the (kind, project_id) index.
  Result<int64_t> CountByKindAndProject(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                        std::string_view projectID) const;
  // The rows of those ids that exist, in no particular order.
  Result<std::vector<AttachmentEntity>> FindByIDs(const Context& ctx,
                                                  const std::vector<std::string>& ids) const;
  // The ids of the rows of `kind` in `phase` or `otherPhase`, or with their deletion asked for.
  Result<std::vector<std::string>> FindIDsInPhasesOrDeleted(const Context& ctx, std::string_view kind,
                                                            std::string_view phase,
                                                            std::string_view otherPhase) const;
  // Each row of `kind` as (id, SpecDiskID), read alone.
  Result<std::vector<std::pair<std::string, std::string>>> FindSpecDiskIDs(const Context& ctx,
                                                                           std::string_view kind) const;
  // The reported state of every row of `kind`, read alone.
  Result<std::vector<AttachmentReportedState>> FindReportedStates(const Context& ctx,
                                                                  std::string_view kind) const;
  // Writes the reported state and the update time within `tx`, only while the row exists and is
  // still in `phase`; true when it was written.
  Result<bool> UpdateReportedState(const Context& ctx, dqlite::Tx& tx, const AttachmentReportedState& state,
                                   Time at, std::string_view phase) const;
  Status DeleteByID(const Context& ctx, std::string_view id) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

AttachmentRepo NewAttachmentRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
