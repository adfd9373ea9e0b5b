#include "internal/store/block_device_repo.h"

#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "block_device";
constexpr std::string_view kColumns =
    "stable_id, display_name, size_bytes, model, serial, state, current_pool_id, last_seen_at";

const std::string kInsert = insertInto(kTable, kColumns);
const std::string kFindAll = selectFrom(kTable, kColumns, "ORDER BY display_name");
const std::string kFindByStableID = selectFrom(kTable, kColumns, "WHERE stable_id = ?");
constexpr std::string_view kDeleteAll = "DELETE FROM block_device";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.StableID, e.DisplayName, e.SizeBytes, e.Model, e.Serial, e.State, e.CurrentPoolID,
                  e.LastSeenAt);
}

Status replaceWithin(dqlite::Tx& tx, const Context& ctx, const std::vector<BlockDeviceEntityHost>& snap) {
  if (auto done = tx.exec(ctx, kDeleteAll); !done) return fail(done.error());
  for (const auto& device : snap) {
    if (auto done = tx.exec(ctx, kInsert, paramsOf(fields(device))); !done) return fail(done.error());
  }
  return {};
}

}  // namespace

Result<BlockDeviceEntityHost> scanBlockDeviceHost(const dqlite::Row& row) {
  BlockDeviceEntityHost e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

BlockDeviceRepo::BlockDeviceRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

BlockDeviceRepo NewBlockDeviceRepo(std::shared_ptr<dqlite::DB> db) { return BlockDeviceRepo(std::move(db)); }

Status BlockDeviceRepo::ReplaceAll(const Context& ctx, const std::vector<BlockDeviceEntityHost>& snap) const {
  auto tx = db_->begin(ctx);
  if (!tx) return fail(tx.error());
  if (auto st = replaceWithin(*tx, ctx, snap); !st) {
    // The step's error is the one to report; a failed rollback still drops the connection, which
    // discards the transaction on the node.
    (void)tx->rollback(ctx);
    return st;
  }
  return tx->commit(ctx);
}

Result<std::vector<BlockDeviceEntityHost>> BlockDeviceRepo::FindAll(const Context& ctx) const {
  return queryAll(*db_, ctx, kFindAll, {}, scanBlockDeviceHost);
}

Result<BlockDeviceEntityHost> BlockDeviceRepo::FindByStableID(const Context& ctx,
                                                              std::string_view stableID) const {
  return queryOne(*db_, ctx, kFindByStableID, {stableID}, scanBlockDeviceHost);
}

}  // namespace zarn::store
