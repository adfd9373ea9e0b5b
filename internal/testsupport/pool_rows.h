#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/core/time.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/uuid.h"

namespace zarn::testsupport {

// What a test chooses of a pool row it saves directly; the rest is as the pool service writes it.
struct PoolRow {
  std::string phase;
  std::string id = "";                              // a new one when empty
  std::string name = "pool";                        // its volume group is "quarn-" + name
  std::optional<std::string> owner = std::nullopt;  // the logical pool of an agent's copy
  Time created = now();
};

// Saves the row, failing the test when it cannot.
inline store::StoragePoolEntity savePool(const store::StoragePoolRepo& pools, const PoolRow& row) {
  store::StoragePoolEntity pool{.ID = row.id.empty() ? *store::newUUID() : row.id,
                                .OwnerID = row.owner,
                                .Name = row.name,
                                .Type = "lvm",
                                .VgName = "quarn-" + row.name,
                                .Phase = row.phase,
                                .CreatedAt = row.created,
                                .UpdatedAt = row.created};
  EXPECT_TRUE(pools.Save(Context::background(), pool)) << pool.ID;
  return pool;
}

}  // namespace zarn::testsupport
