#pragma once

#include <vector>

#include "internal/api/router.h"

namespace zarn::api {

// The handler of the whole API: fault recovery, request identifier, CORS and, when `auth` is
// given (non-empty), authentication, in that order from the outside in; then GET /healthz and
// every group's routes. The authentication stage must not block for /healthz, which is served
// on the server's I/O threads.
Router NewRouter(Middleware auth, const std::vector<Mounter*>& groups);

}  // namespace zarn::api
