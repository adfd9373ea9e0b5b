#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/page.h"
#include "internal/store/query.h"

namespace zarn::store {

// The order a listing pages in: two columns that together tell its rows apart, compared as one
// row value, so that a page goes on after a key by an index range, however deep it lies.
struct Keyset {
  std::string_view columns;  // "created_at, id"
  bool descending = false;
  // The key's values in the order of `columns`.
  dqlite::Params (*bind)(const PageKey& key) = nullptr;
};

// The values of a key in a creation-time order: the time (held in nanoseconds, bound as the
// stored text, whose order is time order) and the id.
dqlite::Params bindCreationKey(const PageKey& key);

// By creation time, then id. Constant, so that statements built at start-up may read them.
inline constexpr Keyset kOldestFirst{"created_at, id", false, &bindCreationKey};
inline constexpr Keyset kNewestFirst{"created_at, id", true, &bindCreationKey};

// The key of a row in a creation-time order.
template <typename Entity>
PageKey creationKey(const Entity& e) {
  return PageKey{e.CreatedAt.time_since_epoch().count(), e.ID};
}

// A listing's two statements: its first page, and a page after a key. Each takes the filter's
// values, then (for `after`) the key's, then the limit.
struct PageStatements {
  std::string first;
  std::string after;
  const Keyset* keyset = nullptr;
};

// The statements of a listing that selects with `select` ("SELECT … FROM t"), keeps the rows
// that meet `where` (a condition, or empty for every row) and pages by `keyset`.
PageStatements pageStatements(std::string_view select, std::string_view where, const Keyset& keyset);

// Every statement pageStatements made, so that a test can hold each listing to an index. Filled
// while the repositories' statements are built at start-up, only read afterwards.
const std::vector<std::string>& madePageStatements();

// At most request.limit rows of the listing, and the key of the last one when more follow (one
// row more is read to tell). `scan` reads a row into its entity and key (Row → Result<pair>).
template <Querier Q, typename Scan>
auto readPage(Q& q, const Context& ctx, const PageStatements& statements, dqlite::Params params,
              const PageRequest& request, Scan scan)
    -> Result<Page<typename ScannedEntity<Scan>::first_type>> {
  using Entity = typename ScannedEntity<Scan>::first_type;
  if (request.after) {
    const dqlite::Params key = statements.keyset->bind(*request.after);
    params.insert(params.end(), key.begin(), key.end());
  }
  params.emplace_back(static_cast<int64_t>(request.limit + 1));
  auto rows = queryAll(q, ctx, request.after ? statements.after : statements.first, params, scan);
  if (!rows) return fail(rows.error());
  Page<Entity> page;
  if (rows->size() > request.limit) {
    rows->resize(request.limit);
    if (!rows->empty()) page.next = rows->back().second;
  }
  page.items.reserve(rows->size());
  for (auto& [entity, key] : *rows) page.items.push_back(std::move(entity));
  return page;
}

}  // namespace zarn::store
