#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/strings.h"
#include "internal/store/page.h"
#include "internal/store/query.h"
#include "internal/store/statement.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

// How many ids one statement names at most: the wire carries at most 255 parameters.
inline constexpr size_t kIDsPerStatement = 200;

// The rows `read(count, params)` gives for each run of at most kIDsPerStatement of `ids` (bound
// as `params`, `count` of them), joined in the order read.
template <typename Read>
auto readByIDs(const std::vector<std::string>& ids, Read read) -> decltype(read(size_t{}, dqlite::Params{})) {
  decltype(read(size_t{}, dqlite::Params{})) rows{};
  for (size_t from = 0; from < ids.size(); from += kIDsPerStatement) {
    const size_t count = std::min(kIDsPerStatement, ids.size() - from);
    const auto first = ids.begin() + static_cast<std::ptrdiff_t>(from);
    auto part = read(count, dqlite::Params(first, first + count));
    if (!part) return fail(part.error());
    rows->insert(rows->end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
  }
  return rows;
}

// The keys a table's shared lookups go by: an entity field and the column it is stored in.
template <typename E>
concept HasID = requires(const E& e) {
  e.ID;
};
template <typename E>
concept HasOwnerID = requires(const E& e) {
  e.OwnerID;
};
template <typename E>
concept HasKind = requires(const E& e) {
  e.Kind;
};
template <typename E>
concept HasPhase = requires(const E& e) {
  e.Phase;
};
template <typename E>
concept HasProjectID = requires(const E& e) {
  e.ProjectID;
};

// A table and the entity its rows are read into, made from the table's name, its column list
// and `fields`, which ties an entity's fields in column order. It holds the bodies that
// repositories share, each statement built once; a lookup exists only where the entity has its
// key (ID: id, OwnerID: owner_id, Kind: kind; Kind and ProjectID: a project's count). A
// repository adds its own finders through select(), one(), all() and any(). Every operation runs
// on the handle or on a transaction alike.
template <typename Entity, typename Fields>
class Table {
 public:
  Table(std::string_view name, std::string_view columns, Fields fields)
      : name_(name), columns_(columns), columnNames_(splitColumns(columns)), fields_(fields) {
    if constexpr (HasID<Entity>) {
      save_ = upsertInto(name, columns);
      if constexpr (HasPhase<Entity>) updateInPhase_ = updateExisting(name, columns, "phase = ?");
      findByID_ = select("WHERE id = ?");
      deleteByID_ = deleteFrom(name, "WHERE id = ?");
    }
    if constexpr (HasOwnerID<Entity>) {
      findByOwnerID_ = select("WHERE owner_id = ? LIMIT 1");
      deleteByOwnerID_ = deleteFrom(name, "WHERE owner_id = ?");
    }
    if constexpr (HasKind<Entity>) findAllByKind_ = select("WHERE kind = ?");
    if constexpr (HasKind<Entity> && HasProjectID<Entity>)
      countByKindAndProject_ = "SELECT count(*) FROM " + name_ + " WHERE kind = ? AND project_id = ?";
  }

  std::string select(std::string_view tail) const { return selectFrom(name_, columns_, tail); }
  // The statements of a listing of the rows that meet `where` (empty: every row), paged by `keyset`.
  PageStatements pages(std::string_view where, const Keyset& keyset) const {
    return pageStatements(selectFrom(name_, columns_, ""), where, keyset);
  }
  // A save that only overwrites a stored row meeting `condition` and never inserts, for updateWith().
  std::string updateWhere(std::string_view condition) const {
    return updateExisting(name_, columns_, condition);
  }
  std::string insert() const { return insertInto(name_, columns_); }
  // A statement for any(): whether a row meets `where` ("WHERE …"), read no further than the first.
  std::string anyWhere(std::string_view where) const {
    return "SELECT 1 FROM " + name_ + " " + std::string(where) + " LIMIT 1";
  }

  Result<Entity> scan(const dqlite::Row& row) const {
    Entity e;
    if (auto st = scanFields(row, fields_(e)); !st) return fail(st.error());
    return e;
  }

  // The entity from a row's columns by name, as the change feed keeps them; a column that is
  // not there leaves its field as a new entity has it.
  Result<Entity> fromColumns(const StoredColumns& columns) const {
    Entity e;
    Status st;
    std::size_t i = 0;
    std::apply([&](auto&... field) { ((st = st ? readColumn(columns, columnNames_[i++], field) : st), ...); },
               fields_(e));
    if (!st) return fail(st.error());
    return e;
  }

  // The first row of `sql`, or ErrNotFound.
  template <Querier Q>
  Result<Entity> one(Q& q, const Context& ctx, std::string_view sql, const dqlite::Params& params) const {
    return queryOne(q, ctx, sql, params, [this](const dqlite::Row& row) { return scan(row); });
  }
  // Every row of `sql`; none is an empty list.
  template <Querier Q>
  Result<std::vector<Entity>> all(Q& q, const Context& ctx, std::string_view sql,
                                  const dqlite::Params& params) const {
    return queryAll(q, ctx, sql, params, [this](const dqlite::Row& row) { return scan(row); });
  }
  // One page of a listing made by pages() whose keyset is a creation-time order.
  template <Querier Q>
  Result<Page<Entity>> pageByCreation(Q& q, const Context& ctx, const PageStatements& statements,
                                      const dqlite::Params& params,
                                      const PageRequest& request) const requires HasID<Entity> {
    return readPage(q, ctx, statements, params, request,
                    [this](const dqlite::Row& row) -> Result<std::pair<Entity, PageKey>> {
                      auto e = scan(row);
                      if (!e) return fail(e.error());
                      PageKey key = creationKey(*e);
                      return std::pair{std::move(*e), std::move(key)};
                    });
  }
  // Reads a row of `columns` followed by further columns into `extra`.
  template <typename... Extra>
  Result<Entity> scanWith(const dqlite::Row& row, Extra&... extra) const {
    Entity e;
    if (auto st = scanFields(row, std::tuple_cat(fields_(e), std::tie(extra...))); !st)
      return fail(st.error());
    return e;
  }
  // Runs `sql` (an insert or upsert of every column) with the entity's fields.
  template <Querier Q>
  Status write(Q& q, const Context& ctx, std::string_view sql, const Entity& e) const {
    return execute(q, ctx, sql, paramsOf(fields_(e)));
  }

  // True when a statement made by anyWhere() finds a row.
  template <Querier Q>
  Result<bool> any(Q& q, const Context& ctx, std::string_view sql, const dqlite::Params& params) const {
    auto rows = q.query(ctx, sql, params);
    if (!rows) return fail(rows.error());
    return !rows->rows.empty();
  }
  // How many rows of `kind` the project holds.
  template <Querier Q>
  Result<int64_t> countByKindAndProject(Q& q, const Context& ctx, std::string_view kind,
                                        std::string_view projectID) const requires HasKind<Entity> &&
      HasProjectID<Entity> {
    auto row = q.queryRow(ctx, countByKindAndProject_, {kind, projectID});
    if (!row) return fail(row.error());
    int64_t n = 0;
    if (auto st = row->scan(n); !st) return fail(st.error());
    return n;
  }

  // Inserts the row, or overwrites every column of an existing one except created_at.
  template <Querier Q>
  Status save(Q& q, const Context& ctx, const Entity& e) const requires HasID<Entity> {
    return write(q, ctx, save_, e);
  }
  // Overwrites the row as save() does, but only while it exists and meets the condition of a
  // statement made by updateWhere(); true when it did. A row deleted since it was read stays
  // deleted.
  template <Querier Q>
  Result<bool> updateWith(Q& q, const Context& ctx, std::string_view sql,
                          const Entity& e) const requires HasID<Entity> {
    return writeExisting(q, ctx, sql, e, {e.ID});
  }
  // The same, but only while the row is still in `phase`: a row that another writer moved on (or
  // deleted) since it was read keeps what that writer left. True when it was written.
  template <Querier Q>
  Result<bool> updateInPhase(Q& q, const Context& ctx, const Entity& e,
                             std::string_view phase) const requires HasID<Entity> && HasPhase<Entity> {
    return writeExisting(q, ctx, updateInPhase_, e, {e.ID, phase});
  }
  template <Querier Q>
  Result<Entity> findByID(Q& q, const Context& ctx, std::string_view id) const requires HasID<Entity> {
    return one(q, ctx, findByID_, {id});
  }
  // The rows of those ids that exist, in no particular order, read kIDsPerStatement ids at a time.
  template <Querier Q>
  Result<std::vector<Entity>> findByIDs(Q& q, const Context& ctx,
                                        const std::vector<std::string>& ids) const requires HasID<Entity> {
    return readByIDs(ids, [&](size_t count, const dqlite::Params& params) {
      return all(q, ctx, select("WHERE " + inList("id", count)), params);
    });
  }
  // One of the rows that name the owner; which one is not defined.
  template <Querier Q>
  Result<Entity> findByOwnerID(Q& q, const Context& ctx,
                               std::string_view ownerID) const requires HasOwnerID<Entity> {
    return one(q, ctx, findByOwnerID_, {ownerID});
  }
  template <Querier Q>
  Result<std::vector<Entity>> findAllByKind(Q& q, const Context& ctx,
                                            std::string_view kind) const requires HasKind<Entity> {
    return all(q, ctx, findAllByKind_, {kind});
  }
  // Deleting a row that does not exist succeeds.
  template <Querier Q>
  Status deleteByID(Q& q, const Context& ctx, std::string_view id) const requires HasID<Entity> {
    return execute(q, ctx, deleteByID_, {id});
  }
  template <Querier Q>
  Status deleteByOwnerID(Q& q, const Context& ctx,
                         std::string_view ownerID) const requires HasOwnerID<Entity> {
    return execute(q, ctx, deleteByOwnerID_, {ownerID});
  }

 private:
  // Runs an updateExisting() statement with the entity's fields and then `condition`'s values.
  template <Querier Q>
  Result<bool> writeExisting(Q& q, const Context& ctx, std::string_view sql, const Entity& e,
                             const dqlite::Params& condition) const {
    auto params = paramsOf(fields_(e));
    params.insert(params.end(), condition.begin(), condition.end());
    auto done = q.exec(ctx, sql, params);
    if (!done) return fail(done.error());
    return done->rowsAffected > 0;
  }

  static std::vector<std::string> splitColumns(std::string_view columns) {
    std::vector<std::string> names;
    for (std::size_t from = 0; from <= columns.size();) {
      const std::size_t comma = std::min(columns.find(',', from), columns.size());
      names.emplace_back(trimSpace(columns.substr(from, comma - from)));
      from = comma + 1;
    }
    return names;
  }

  std::string name_;
  std::string columns_;
  std::vector<std::string> columnNames_;
  Fields fields_;
  std::string save_, updateInPhase_, findByID_, deleteByID_, findByOwnerID_, deleteByOwnerID_, findAllByKind_,
      countByKindAndProject_;
};

// tableOf<VMEntity>("vm", "id, kind, …", [](auto& e) { return std::tie(e.ID, e.Kind, …); }):
// `fields` takes a const or a mutable entity, so the one list both binds saves and reads rows.
template <typename Entity, typename Fields>
Table<Entity, Fields> tableOf(std::string_view name, std::string_view columns, Fields fields) {
  return Table<Entity, Fields>(name, columns, fields);
}

}  // namespace zarn::store
