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

namespace zarn::store {

// A row of `block_device`: one of the host's block devices as the block-storage agent last
// reported it.
struct BlockDeviceEntityHost {
  std::string StableID;
  std::string DisplayName;
  int64_t SizeBytes = 0;
  std::string Model;
  std::string Serial;
  std::string State;
  std::optional<std::string> CurrentPoolID{};
  Time LastSeenAt{};

  bool operator==(const BlockDeviceEntityHost&) const = default;
};

Result<BlockDeviceEntityHost> scanBlockDeviceHost(const dqlite::Row& row);

class BlockDeviceRepo {
 public:
  explicit BlockDeviceRepo(std::shared_ptr<dqlite::DB> db);

  // Replaces the whole inventory with `snap`, in one transaction: on any failure the previous
  // inventory stays and readers never see a half-written one.
  Status ReplaceAll(const Context& ctx, const std::vector<BlockDeviceEntityHost>& snap) const;
  // Sorted by display name.
  Result<std::vector<BlockDeviceEntityHost>> FindAll(const Context& ctx) const;
  // A page of the same order; rows of one display name come in the order they were written.
  Result<Page<BlockDeviceEntityHost>> FindPage(const Context& ctx, const PageRequest& request) const;
  // In the order the last replacement wrote them, which is the order of its report.
  Result<std::vector<BlockDeviceEntityHost>> FindAllAsReported(const Context& ctx) const;
  // The first row with that stable id (the table does not declare it unique).
  Result<BlockDeviceEntityHost> FindByStableID(const Context& ctx, std::string_view stableID) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

BlockDeviceRepo NewBlockDeviceRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
