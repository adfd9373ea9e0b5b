#pragma once

#include <vector>

#include "internal/api/router.h"
#include "internal/metrics/metrics.h"

namespace zarn::api {

// The handler of the whole API: the request log, fault recovery, request identifier, CORS and,
// when `auth` is given (non-empty), authentication, in that order from the outside in; then
// GET /healthz and every group's routes. With `metrics`, requests are counted into it and
// GET /metrics answers its scrape. Both ask for no credential, and paths under /api/v1 that no
// group serves ask for a user's session. The authentication stage must not block for /healthz,
// which is served on the server's I/O threads.
Router NewRouter(Middleware auth, const std::vector<Mounter*>& groups, metrics::Metrics* metrics = nullptr);

}  // namespace zarn::api
