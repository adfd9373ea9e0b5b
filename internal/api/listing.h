#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/json_io.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/api/service_error.h"
#include "internal/core/error.h"
#include "internal/core/page.h"

namespace zarn::api {

// The most rows one page holds, and how many a page holds when only `after` is given.
inline constexpr size_t kMaxPageLimit = 1000;
inline constexpr size_t kDefaultPageLimit = 100;

// A page's key as the client carries it: base64url, without padding, of "<number>.<text>". Opaque
// to clients; it says nothing a page did not show already.
std::string encodeCursor(const PageKey& key);
// The key of a cursor encodeCursor made, or nullopt for anything else.
std::optional<PageKey> decodeCursor(std::string_view cursor);

// The page a request asks for with `limit` and `after`: nullopt when it names neither, a
// validation error when either is not what it must be.
Result<std::optional<PageRequest>> pageRequestOf(const Request& req);

// The Link header value of the page after `next`: the request's own path and query, its `limit`
// and `after` set anew.
std::string nextPageLink(const Request& req, size_t limit, const PageKey& next);

// Leaves a listing's rows as they were read.
struct AsRead {
  template <typename Record>
  Status operator()(std::vector<Record>&) const {
    return {};
  }
};

// Answers a listing route. A request without `limit` and `after` gets `whole()` as the route has
// always answered it; one with them gets `paged(request)`, a page of rows, with a Link header
// to the next page while one follows. `complete` adds to the rows what the request asked for
// beyond them, on a whole listing and on every page alike.
template <typename Whole, typename Paged, typename Complete = AsRead>
void writeListing(Request& req, Response& res, Whole whole, Paged paged, Complete complete = {}) {
  auto request = pageRequestOf(req);
  if (!request) return mapServiceError(res, request.error());
  if (!*request) {
    auto rows = whole();
    if (!rows) return mapServiceError(res, rows.error());
    if (auto st = complete(*rows); !st) return mapServiceError(res, st.error());
    return writeJSON(res, 200, *rows);
  }
  auto page = paged(**request);
  if (!page) return mapServiceError(res, page.error());
  if (auto st = complete(page->items); !st) return mapServiceError(res, st.error());
  if (page->next) {
    res.headers().set("Link", nextPageLink(req, (*request)->limit, *page->next));
    // A page in a browser may follow it too.
    res.headers().set("Access-Control-Expose-Headers", "Link");
  }
  writeJSON(res, 200, page->items);
}

}  // namespace zarn::api
