#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace detail {
// The statements of AgentView's templates.
extern const dqlite::NamedStatement kOfferedIDs, kForget;
}  // namespace detail

// One resource's rows of `agent_view`: which logical rows the block-storage agent has been
// offered in a sync listing, and when its latest report of the resource arrived. Together with
// the owned copies they tell whether the agent may still hold a row that has no copy: a row
// never offered cannot have reached it. The pool and volume repositories each keep one for
// their rows.
class AgentView {
 public:
  AgentView(std::shared_ptr<dqlite::DB> db, std::string_view resource)
      : db_(std::move(db)), resource_(resource) {}

  // True once the row has appeared in a sync listing.
  Result<bool> WasOffered(const Context& ctx, std::string_view rowID) const;
  // Within `tx`, so that the time commits together with the report's rows.
  Status SaveReportTime(const Context& ctx, dqlite::Tx& tx, Time at) const;
  // None before the first report.
  Result<std::optional<Time>> LastReportTime(const Context& ctx) const;

  // For the repository's own statements, on the handle or a transaction.
  template <Querier Q>
  Result<std::unordered_set<std::string>> offeredIDs(Q& q, const Context& ctx) const {
    auto rows = q.query(ctx, detail::kOfferedIDs, {resource_, kReportRow});
    if (!rows) return fail(rows.error());
    std::unordered_set<std::string> ids;
    for (const auto& row : *rows) {
      std::string id;
      if (auto st = row.scan(id); !st) return fail(st.error());
      ids.insert(std::move(id));
    }
    return ids;
  }
  // Marks the row offered at `at`, unless it was offered before.
  Status markOffered(dqlite::Tx& tx, const Context& ctx, std::string_view rowID, Time at) const;
  template <Querier Q>
  Status forget(Q& q, const Context& ctx, std::string_view rowID) const {
    return execute(q, ctx, detail::kForget, {resource_, rowID});
  }

 private:
  // The row_id of the row that holds the time of the latest report.
  static constexpr std::string_view kReportRow = "";

  std::shared_ptr<dqlite::DB> db_;
  std::string resource_;
};

// Every logical row, then every owned row, as the agent is shown them (read by `logicalSQL` and
// `ownedSQL`). Logical rows shown for the first time are marked offered in one transaction with
// the reads that list them, so that no row reaches the agent unmarked, not even one created or
// changed meanwhile; when every row is marked already, nothing is written.
template <typename Entity, typename Fields>
Result<std::vector<Entity>> listForAgent(dqlite::DB& db, const Context& ctx,
                                         const Table<Entity, Fields>& table, const AgentView& view,
                                         std::string_view logicalSQL, std::string_view ownedSQL) {
  // The listing, and the logical rows in it not marked yet.
  auto read = [&](auto& q) -> Result<std::pair<std::vector<Entity>, std::vector<std::string>>> {
    auto rows = table.all(q, ctx, logicalSQL, {});
    if (!rows) return fail(rows.error());
    auto offered = view.offeredIDs(q, ctx);
    if (!offered) return fail(offered.error());
    std::vector<std::string> fresh;
    for (const auto& row : *rows) {
      if (!offered->contains(row.ID)) fresh.push_back(row.ID);
    }
    auto owned = table.all(q, ctx, ownedSQL, {});
    if (!owned) return fail(owned.error());
    rows->insert(rows->end(), std::make_move_iterator(owned->begin()), std::make_move_iterator(owned->end()));
    return std::pair(std::move(*rows), std::move(fresh));
  };

  auto listing = read(db);
  if (!listing) return fail(listing.error());
  if (listing->second.empty()) return std::move(listing->first);

  std::vector<Entity> shown;
  const Time at = now();
  auto marked = inTransaction(db, ctx, [&](dqlite::Tx& tx) -> Status {
    auto again = read(tx);
    if (!again) return fail(again.error());
    for (const auto& id : again->second) {
      if (auto st = view.markOffered(tx, ctx, id, at); !st) return st;
    }
    shown = std::move(again->first);
    return {};
  });
  if (!marked) return fail(marked.error());
  return shown;
}

// Deletes a logical or owned row together with its mark.
template <typename Entity, typename Fields>
Status deleteWithMark(dqlite::DB& db, const Context& ctx, const Table<Entity, Fields>& table,
                      const AgentView& view, std::string_view id) {
  return inTransaction(db, ctx, [&](dqlite::Tx& tx) -> Status {
    if (auto st = table.deleteByID(tx, ctx, id); !st) return st;
    return view.forget(tx, ctx, id);
  });
}

}  // namespace zarn::store
