#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/errors.h"

namespace zarn::store {

// What a statement runs on: the handle (each call takes a pooled connection) or a transaction
// (every call on its one connection, committed together).
template <typename Q>
concept Querier = requires(Q& q, const Context& ctx, std::string_view sql, const dqlite::Params& params) {
  { q.exec(ctx, sql, params) } -> std::same_as<Result<dqlite::ExecResult>>;
  { q.query(ctx, sql, params) } -> std::same_as<Result<dqlite::Rows>>;
  { q.queryRow(ctx, sql, params) } -> std::same_as<Result<dqlite::Row>>;
};

// Each repository names its entity's fields once, as a tuple of references in column order
// (std::tie); the same tuple reads a row and binds a save, so the two cannot drift apart.

template <typename... Fields>
Status scanFields(const dqlite::Row& row, std::tuple<Fields&...> fields) {
  return std::apply([&](auto&... f) { return row.scan(f...); }, fields);
}

template <typename... Fields>
dqlite::Params paramsOf(std::tuple<Fields&...> fields) {
  return std::apply([](const auto&... f) { return dqlite::Params{dqlite::Value(f)...}; }, fields);
}

// The entity type that a scan function (Row → Result<Entity>) makes.
template <typename Scan>
using ScannedEntity = typename std::invoke_result_t<Scan, const dqlite::Row&>::value_type;

// Every row of the query as a new entity, in the order the database returns them; no row is an
// empty list. A row that fails to scan ends the read with its error and no list.
template <Querier Q, typename Scan>
Result<std::vector<ScannedEntity<Scan>>> queryAll(Q& q, const Context& ctx, std::string_view sql,
                                                  const dqlite::Params& params, Scan scan) {
  auto rows = q.query(ctx, sql, params);
  if (!rows) return fail(rows.error());
  std::vector<ScannedEntity<Scan>> entities;
  entities.reserve(rows->rows.size());
  for (const auto& row : *rows) {
    auto entity = scan(row);
    if (!entity) return fail(entity.error());
    entities.push_back(std::move(*entity));
  }
  return entities;
}

// The first row of the query; only "no row" becomes ErrNotFound, every other error is returned unchanged.
template <Querier Q, typename Scan>
Result<ScannedEntity<Scan>> queryOne(Q& q, const Context& ctx, std::string_view sql,
                                     const dqlite::Params& params, Scan scan) {
  auto row = q.queryRow(ctx, sql, params);
  if (!row) return fail(is(row.error(), dqlite::ErrNoRows) ? ErrNotFound : row.error());
  return scan(*row);
}

// The one text column of every row of the query.
template <Querier Q>
Result<std::vector<std::string>> queryTexts(Q& q, const Context& ctx, std::string_view sql,
                                            const dqlite::Params& params) {
  return queryAll(q, ctx, sql, params, [](const dqlite::Row& row) -> Result<std::string> {
    std::string text;
    if (auto st = row.scan(text); !st) return fail(st.error());
    return text;
  });
}

// The two text columns of every row of the query, as pairs in the order read.
template <Querier Q>
Result<std::vector<std::pair<std::string, std::string>>> queryTextPairs(Q& q, const Context& ctx,
                                                                        std::string_view sql,
                                                                        const dqlite::Params& params) {
  return queryAll(q, ctx, sql, params,
                  [](const dqlite::Row& row) -> Result<std::pair<std::string, std::string>> {
                    std::pair<std::string, std::string> texts;
                    if (auto st = row.scan(texts.first, texts.second); !st) return fail(st.error());
                    return texts;
                  });
}

// A statement whose result carries nothing the caller needs (saves and deletes).
template <Querier Q>
Status execute(Q& q, const Context& ctx, std::string_view sql, const dqlite::Params& params) {
  auto done = q.exec(ctx, sql, params);
  if (!done) return fail(done.error());
  return {};
}

// Runs `steps` (Tx& → Status) in one transaction and commits. When a step fails the transaction
// is rolled back and the step's error returned: the rows it wrote so far never become visible.
template <typename Steps>
Status inTransaction(dqlite::DB& db, const Context& ctx, Steps steps) {
  auto tx = db.begin(ctx);
  if (!tx) return fail(tx.error());
  if (auto st = steps(*tx); !st) {
    // The step's error is the one to report; a failed rollback still drops the connection, which
    // discards the transaction on the node.
    (void)tx->rollback(ctx);
    return st;
  }
  return tx->commit(ctx);
}

}  // namespace zarn::store
