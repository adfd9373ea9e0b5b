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

// A row of `storage_pool`: a user-facing ("logical") pool when OwnerID is absent, otherwise the
// block-storage agent's ("owned") copy of the logical pool that OwnerID names.
struct StoragePoolEntity {
  std::string ID;
  std::optional<std::string> OwnerID{};
  std::string Name;
  std::string Type;
  std::string VgName;
  std::optional<int64_t> SizeBytes{};
  std::optional<int64_t> FreeBytes{};
  std::string Phase;
  std::optional<std::string> ErrorMessage{};
  Time CreatedAt{};
  Time UpdatedAt{};

  bool operator==(const StoragePoolEntity&) const = default;
};

Result<StoragePoolEntity> scanStoragePool(const dqlite::Row& row);
// The same from the columns by name, as the change feed keeps a row.
Result<StoragePoolEntity> storagePoolFromColumns(const StoredColumns& columns);

class StoragePoolRepo {
 public:
  explicit StoragePoolRepo(std::shared_ptr<dqlite::DB> db);

  // Inserts the row, or overwrites every column of an existing one except created_at.
  Status Save(const Context& ctx, const StoragePoolEntity& e) const;
  // The same within `tx`, so that the row commits together with what else the transaction writes.
  Status Save(const Context& ctx, dqlite::Tx& tx, const StoragePoolEntity& e) const;
  // Overwrites an existing row only while it is still in `phase`, as it was read; true when it
  // did. A row moved on or deleted meanwhile keeps what its writer left.
  Result<bool> UpdateInPhase(const Context& ctx, const StoragePoolEntity& e, std::string_view phase) const;
  // The same within `tx`.
  Result<bool> UpdateInPhase(const Context& ctx, dqlite::Tx& tx, const StoragePoolEntity& e,
                             std::string_view phase) const;
  Result<StoragePoolEntity> FindByID(const Context& ctx, std::string_view id) const;
  // The same within `tx`, for a check that must hold when the transaction commits.
  Result<StoragePoolEntity> FindByID(const Context& ctx, dqlite::Tx& tx, std::string_view id) const;
  // One of the rows that name the owner; which one is not defined.
  Result<StoragePoolEntity> FindByOwnerID(const Context& ctx, std::string_view ownerID) const;
  // Never an owned copy, even one with the same name.
  Result<StoragePoolEntity> FindLogicalByName(const Context& ctx, std::string_view name) const;
  // Oldest first.
  Result<std::vector<StoragePoolEntity>> FindAllLogical(const Context& ctx) const;
  // A page of the logical rows, oldest first.
  Result<Page<StoragePoolEntity>> FindPageLogical(const Context& ctx, const PageRequest& request) const;
  Result<std::vector<StoragePoolEntity>> FindAllOwned(const Context& ctx) const;
  // Every logical pool (oldest first), then every owned one, as the block-storage agent is shown
  // them: logical pools shown for the first time are marked in Agent() as offered.
  Result<std::vector<StoragePoolEntity>> ListForAgent(const Context& ctx) const;
  // The row goes together with its mark in Agent().
  Status DeleteByID(const Context& ctx, std::string_view id) const;
  Status DeleteByOwnerID(const Context& ctx, std::string_view ownerID) const;
  Status DeleteByOwnerID(const Context& ctx, dqlite::Tx& tx, std::string_view ownerID) const;

  // What the agent has been offered of the logical pools and when its latest pool report came.
  const AgentView& Agent() const { return agent_; }

 private:
  Result<std::vector<StoragePoolEntity>> query(const Context& ctx, std::string_view q,
                                               const dqlite::Params& args) const;

  std::shared_ptr<dqlite::DB> db_;
  AgentView agent_;
};

StoragePoolRepo NewStoragePoolRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
