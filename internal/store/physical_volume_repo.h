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
#include "internal/store/agent_view.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

// A row of `physical_volume`: a logical row when OwnerID is absent, otherwise the block-storage
// agent's owned copy of the logical row that OwnerID names. PoolID names the logical pool.
struct PhysicalVolumeEntity {
  std::string ID;
  std::optional<std::string> OwnerID{};
  std::string PoolID;
  std::string StableID;
  std::string DisplayName;
  std::optional<int64_t> SizeBytes{};
  std::string Phase;
  std::optional<std::string> ErrorMessage{};
  Time CreatedAt{};
  Time UpdatedAt{};

  bool operator==(const PhysicalVolumeEntity&) const = default;
};

Result<PhysicalVolumeEntity> scanPhysicalVolume(const dqlite::Row& row);
// The same from the columns by name, as the change feed keeps a row.
Result<PhysicalVolumeEntity> physicalVolumeFromColumns(const StoredColumns& columns);

class PhysicalVolumeRepo {
 public:
  explicit PhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db);

  // Inserts the row, or overwrites every column of an existing one except created_at.
  Status Save(const Context& ctx, const PhysicalVolumeEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Status Save(const Context& ctx, dqlite::Tx& tx, const PhysicalVolumeEntity& e) const;
  // Overwrites an existing row only while it is still in `phase`, as it was read; true when it
  // did. A row moved on or deleted meanwhile keeps what its writer left.
  Result<bool> UpdateInPhase(const Context& ctx, const PhysicalVolumeEntity& e, std::string_view phase) const;
  // The same within `tx`.
  Result<bool> UpdateInPhase(const Context& ctx, dqlite::Tx& tx, const PhysicalVolumeEntity& e,
                             std::string_view phase) const;
  Result<PhysicalVolumeEntity> FindByID(const Context& ctx, std::string_view id) const;
  Result<PhysicalVolumeEntity> FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const;
  // One of the rows that name the owner; which one is not defined.
  Result<PhysicalVolumeEntity> FindByOwnerID(const Context& ctx, std::string_view ownerID) const;
  // The logical rows of one pool; owned copies naming the pool are left out.
  Result<std::vector<PhysicalVolumeEntity>> FindLogicalByPoolID(const Context& ctx,
                                                                std::string_view poolID) const;
  // A page of the logical rows of one pool, oldest first.
  Result<Page<PhysicalVolumeEntity>> FindPageLogicalByPoolID(const Context& ctx, std::string_view poolID,
                                                             const PageRequest& request) const;
  Result<std::vector<PhysicalVolumeEntity>> FindAllLogical(const Context& ctx) const;
  Result<std::vector<PhysicalVolumeEntity>> FindAllOwned(const Context& ctx) const;
  // One of the rows, logical or owned, that hold the block device; which one is not defined.
  Result<PhysicalVolumeEntity> FindByStableID(const Context& ctx, std::string_view stableID) const;
  // Every logical volume, then every owned one, as the block-storage agent is shown them:
  // logical volumes shown for the first time are marked in Agent() as offered.
  Result<std::vector<PhysicalVolumeEntity>> ListForAgent(const Context& ctx) const;
  // The row goes together with its mark in Agent().
  Status DeleteByID(const Context& ctx, std::string_view id) const;
  Status DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const;
  Status DeleteByOwnerID(const Context& ctx, dqlite::Tx& tx, std::string_view ownerID) const;

  // What the agent has been offered of the logical volumes and when its latest volume report came.
  const AgentView& Agent() const { return agent_; }

 private:
  Result<std::vector<PhysicalVolumeEntity>> query(const Context& ctx, std::string_view q,
                                                  const dqlite::Params& args) const;

  std::shared_ptr<dqlite::DB> db_;
  AgentView agent_;
};

PhysicalVolumeRepo NewPhysicalVolumeRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
