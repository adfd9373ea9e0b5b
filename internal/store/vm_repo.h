#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

// A row of `vm`: a user's VM (kind "VM", carries ProjectID) or its compute twin ("ComputeVM",
// names the VM in OwnerID).
struct VMEntity {
  std::string ID;
  std::string Kind;
  std::string SpecName;
  int64_t SpecMemory = 0;  // MiB
  int64_t SpecCPU = 0;     // cores
  std::optional<int64_t> SpecPercent{};
  std::string SpecLogin;
  std::string SpecPass;
  std::optional<int64_t> StatusPort{};
  Time CreatedAt{};
  std::optional<Time> UpdatedAt{};
  std::string Phase;
  std::optional<Time> DeletedAt{};
  std::optional<std::string> OwnerID{};
  std::optional<std::string> ProjectID{};
  std::optional<std::string> ErrorMessage{};  // why the agent failed the VM, as it reported

  bool operator==(const VMEntity&) const = default;
};

Result<VMEntity> scanVM(const dqlite::Row& row);
// The same from the columns by name, as the change feed keeps a row.
Result<VMEntity> vmFromColumns(const StoredColumns& columns);

// What the compute agent reports of a twin: the columns a report is compared with and, where
// they differ, the only ones it writes (besides the update time).
struct VMReportedState {
  std::string ID;
  std::string Phase;
  std::optional<int64_t> StatusPort{};
  std::optional<std::string> ErrorMessage{};

  bool operator==(const VMReportedState&) const = default;
};

class VMRepo {
 public:
  explicit VMRepo(std::shared_ptr<dqlite::DB> db);

  // Inserts the row, or overwrites every column of an existing one except created_at.
  Status Save(const Context& ctx, const VMEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Status Save(const Context& ctx, dqlite::Tx& tx, const VMEntity& e) const;
  // Saves the row only while it exists and its deletion has not been asked for; false when
  // either changed since it was read, and the stored row stays as it is. A handler that copies
  // the agent's result into the user's row writes this way, so that it cannot undo a deletion
  // the user asked for in between.
  Result<bool> UpdateUnlessDeleted(const Context& ctx, const VMEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Result<bool> UpdateUnlessDeleted(const Context& ctx, dqlite::Tx& tx, const VMEntity& e) const;
  Result<VMEntity> FindByID(const Context& ctx, std::string_view id) const;
  // The same within `tx`, for a check that must hold when the transaction commits.
  Result<VMEntity> FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const;
  // One of the rows that name the owner; which one is not defined.
  Result<VMEntity> FindByOwnerID(const Context& ctx, std::string_view ownerID) const;
  Result<VMEntity> FindByOwnerID(const Context& ctx, dqlite::Tx& tx, std::string_view ownerID) const;
  Result<std::vector<VMEntity>> FindAllByKind(const Context& ctx, std::string_view kind) const;
  // The rows of `kind` in one project: the same rows as FindAllByKind filtered by project, read
  // off an index so that a caller's cost does not grow with other projects.
  Result<std::vector<VMEntity>> FindAllByKindAndProject(const Context& ctx, std::string_view kind,
                                                        std::string_view projectID) const;
  // A page of the rows of `kind`, newest first; with a project only its rows.
  Result<Page<VMEntity>> FindPageByKind(const Context& ctx, std::string_view kind,
                                        const std::optional<std::string>& projectID,
                                        const PageRequest& request) const;
  // How many rows of `kind` the project holds, counted within `tx` off the (kind, project_id) index.
  Result<int64_t> CountByKindAndProject(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                        std::string_view projectID) const;
  // The rows of those ids that exist, in no particular order.
  Result<std::vector<VMEntity>> FindByIDs(const Context& ctx, const std::vector<std::string>& ids) const;
  // The ids of the rows of `kind` in `phase` or `otherPhase`, or with their deletion asked for.
  Result<std::vector<std::string>> FindIDsInPhasesOrDeleted(const Context& ctx, std::string_view kind,
                                                            std::string_view phase,
                                                            std::string_view otherPhase) const;
  // The reported state of every row of `kind`, read alone.
  Result<std::vector<VMReportedState>> FindReportedStates(const Context& ctx, std::string_view kind) const;
  // Writes the reported state and the update time within `tx`, only while the row exists and is
  // still in `phase`; true when it was written.
  Result<bool> UpdateReportedState(const Context& ctx, dqlite::Tx& tx, const VMReportedState& state, Time at,
                                   std::string_view phase) const;
  Status DeleteByID(const Context& ctx, std::string_view id) const;
  Status DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

VMRepo NewVMRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
