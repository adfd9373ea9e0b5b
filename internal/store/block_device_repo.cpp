/*
 * Keeps the host's block-device inventory in `block_device`. A single column-tuple description of
 * the table supplies the insert and select statements and the row scanner that every method here
 * uses. ReplaceAll empties the table and inserts the snapshot in order inside one transaction, so
 * rowid order follows the report; FindAllAsReported reads in that order. FindAll and FindPage sort
 * by display name, with rowid breaking ties.
 */
#include "internal/store/block_device_repo.h"

#include "internal/store/table.h"

namespace zarn::store {

namespace {

constexpr std::string_view kColumns =
    "stable_id, display_name, size_bytes, model, serial, state, current_pool_id, last_seen_at";

// The fields are tied in the same order as kColumns names them, because columns and fields are
// paired by position; a new column needs both lists changed together.
const auto kTable = tableOf<BlockDeviceEntityHost>("block_device", kColumns, [](auto& e) {
  return std::tie(e.StableID, e.DisplayName, e.SizeBytes, e.Model, e.Serial, e.State, e.CurrentPoolID,
                  e.LastSeenAt);
});

const std::string kInsert = kTable.insert();
const std::string kFindAll = kTable.select("ORDER BY display_name");
// The key holds the row's rowid and its display name.
dqlite::Params bindNameKey(const PageKey& key) { return {key.text, key.number}; }
// Pages seek past the last row's (display_name, rowid), and bindNameKey binds those two values in
// that order. The rowid makes the key unique, so two devices both named "sda" are neither skipped
// nor repeated at a page edge.
constexpr Keyset kByDisplayName{"display_name, rowid", false, &bindNameKey};
// Pages read each row's columns and then its rowid, the key's number.
const PageStatements kFindPage =
    pageStatements(selectFrom("block_device", std::string(kColumns) + ", rowid", ""), "", kByDisplayName);
// Rowid order is the insertion order of the last ReplaceAll.
const std::string kFindAllAsReported = kTable.select("ORDER BY rowid");
const std::string kFindByStableID = kTable.select("WHERE stable_id = ?");
constexpr std::string_view kDeleteAll = "DELETE FROM block_device";

}  // namespace

Result<BlockDeviceEntityHost> scanBlockDeviceHost(const dqlite::Row& row) { return kTable.scan(row); }

BlockDeviceRepo::BlockDeviceRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

BlockDeviceRepo NewBlockDeviceRepo(std::shared_ptr<dqlite::DB> db) { return BlockDeviceRepo(std::move(db)); }

Status BlockDeviceRepo::ReplaceAll(const Context& ctx, const std::vector<BlockDeviceEntityHost>& snap) const {
  return inTransaction(*db_, ctx, [&](dqlite::Tx& tx) -> Status {
    // The delete runs first in the same transaction, so an empty snap leaves an empty table. An
    // insert that fails returns its status, and the delete is abandoned along with it.
    if (auto st = execute(tx, ctx, kDeleteAll, {}); !st) return st;
    for (const auto& device : snap) {
      if (auto st = kTable.write(tx, ctx, kInsert, device); !st) return st;
    }
    return {};
  });
}

Result<std::vector<BlockDeviceEntityHost>> BlockDeviceRepo::FindAll(const Context& ctx) const {
  return kTable.all(*db_, ctx, kFindAll, {});
}

Result<Page<BlockDeviceEntityHost>> BlockDeviceRepo::FindPage(const Context& ctx,
                                                              const PageRequest& request) const {
  return readPage(*db_, ctx, kFindPage, {}, request,
                  [](const dqlite::Row& row) -> Result<std::pair<BlockDeviceEntityHost, PageKey>> {
                    int64_t rowid = 0;
                    // scanWith fills the device from the listed columns and puts the trailing
                    // rowid column into `rowid`; a row with rowid 7 named "sdb" yields the key {7,
                    // "sdb"} for the next page.
                    auto device = kTable.scanWith(row, rowid);
                    if (!device) return fail(device.error());
                    PageKey key{rowid, device->DisplayName};
                    return std::pair{std::move(*device), std::move(key)};
                  });
}

Result<std::vector<BlockDeviceEntityHost>> BlockDeviceRepo::FindAllAsReported(const Context& ctx) const {
  return kTable.all(*db_, ctx, kFindAllAsReported, {});
}

Result<BlockDeviceEntityHost> BlockDeviceRepo::FindByStableID(const Context& ctx,
                                                              std::string_view stableID) const {
  // The stable id is not unique in the table, so one matching row comes back.
  return kTable.one(*db_, ctx, kFindByStableID, {stableID});
}

}  // namespace zarn::store
