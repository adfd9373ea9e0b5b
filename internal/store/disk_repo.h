#pragma once

#include <cstdint>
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

// A row of `disk`: a user's disk (kind "Disk", carries ProjectID) or its block-storage twin
// ("BlockStorageDisk", names the disk in OwnerID).
struct BlockDeviceEntity {
  std::string ID;
  std::string Kind;
  std::string SpecName;
  int64_t SpecSizeGb = 0;
  std::optional<int64_t> StatusSizeGb{};
  Time CreatedAt{};
  std::optional<Time> UpdatedAt{};
  std::string Phase;
  std::optional<Time> DeletedAt{};
  std::optional<std::string> OwnerID{};
  std::optional<std::string> ProjectID{};
  std::optional<std::string> PoolID{};
  std::optional<std::string> DevicePath{};
  std::string LvName;
  std::optional<std::string> ErrorMessage{};  // why the agent failed the disk, as it reported

  bool operator==(const BlockDeviceEntity&) const = default;
};

Result<BlockDeviceEntity> scanDisk(const dqlite::Row& row);
// The same from the columns by name, as the change feed keeps a row.
Result<BlockDeviceEntity> diskFromColumns(const StoredColumns& columns);

// What the block-storage agent reports of a twin, which it names by SpecName: the columns a
// report is compared with and, where they differ, the only ones it writes (besides the update
// time). ID, SpecName and OwnerID are read along, never written.
struct DiskReportedState {
  std::string ID;
  std::string SpecName;
  std::optional<std::string> OwnerID{};
  std::string Phase;
  std::optional<int64_t> StatusSizeGb{};
  std::optional<std::string> DevicePath{};
  std::optional<std::string> ErrorMessage{};

  bool operator==(const DiskReportedState&) const = default;
};

class DiskRepo {
 public:
  explicit DiskRepo(std::shared_ptr<dqlite::DB> db);

  // Inserts the row, or overwrites every column of an existing one except created_at.
  Status Save(const Context& ctx, const BlockDeviceEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Status Save(const Context& ctx, dqlite::Tx& tx, const BlockDeviceEntity& e) const;
  // Saves the row only while it exists and its deletion has not been asked for; false when
  // either changed since it was read, and the stored row stays as it is. A handler that copies
  // the agent's result into the user's row writes this way, so that it cannot undo a deletion
  // the user asked for in between.
  Result<bool> UpdateUnlessDeleted(const Context& ctx, const BlockDeviceEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Result<bool> UpdateUnlessDeleted(const Context& ctx, dqlite::Tx& tx, const BlockDeviceEntity& e) const;
  Result<BlockDeviceEntity> FindByID(const Context& ctx, std::string_view id) const;
  // The same within `tx`, for a check that must hold when the transaction commits.
  Result<BlockDeviceEntity> FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const;
  // One of the rows that name the owner; which one is not defined.
  Result<BlockDeviceEntity> FindByOwnerID(const Context& ctx, std::string_view ownerID) const;
  Result<BlockDeviceEntity> FindByKindAndName(const Context& ctx, std::string_view kind,
                                              std::string_view name) const;
  Result<std::vector<BlockDeviceEntity>> FindAllByKind(const Context& ctx, std::string_view kind) const;
  // A page of the rows of `kind`, oldest first; with a project only its rows, with a pool only
  // those carved from it.
  Result<Page<BlockDeviceEntity>> FindPageByKind(const Context& ctx, std::string_view kind,
                                                 const std::optional<std::string>& projectID,
                                                 const std::optional<std::string>& poolID,
                                                 const PageRequest& request) const;
  // How many rows of `kind` the project holds, counted within `tx` off the (kind, project_id) index.
  Result<int64_t> CountByKindAndProject(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                        std::string_view projectID) const;
  // Whether, within `tx`, a row of `kind` whose deletion was not asked for lies in the pool.
  Result<bool> AnyUndeletedInPool(const Context& ctx, dqlite::Tx& tx, std::string_view kind,
                                  std::string_view poolID) const;
  // The rows of those ids that exist, in no particular order.
  Result<std::vector<BlockDeviceEntity>> FindByIDs(const Context& ctx,
                                                   const std::vector<std::string>& ids) const;
  // Each row of `kind` in `phase` or `otherPhase`, or with its deletion asked for, as (id, SpecName).
  Result<std::vector<std::pair<std::string, std::string>>> FindNamesInPhasesOrDeleted(
      const Context& ctx, std::string_view kind, std::string_view phase, std::string_view otherPhase) const;
  // Each row of `kind` that has an owner and a device path, as (OwnerID, DevicePath).
  Result<std::vector<std::pair<std::string, std::string>>> FindDevicePathsByOwner(
      const Context& ctx, std::string_view kind) const;
  // The reported state of every row of `kind`, read alone.
  Result<std::vector<DiskReportedState>> FindReportedStates(const Context& ctx, std::string_view kind) const;
  // Writes the reported state and the update time within `tx`, only while the row exists and is
  // still in `phase`; true when it was written.
  Result<bool> UpdateReportedState(const Context& ctx, dqlite::Tx& tx, const DiskReportedState& state,
                                   Time at, std::string_view phase) const;
  Status DeleteByID(const Context& ctx, std::string_view id) const;
  Status DeleteByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

DiskRepo NewDiskRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
