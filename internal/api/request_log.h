#pragma once

#include "internal/api/handler.h"
#include "internal/metrics/request_metrics.h"

namespace zarn::api {

// The route name of requests that no route takes: a 404, a 405, a preflight.
inline constexpr std::string_view kUnmatchedRoute = "unmatched";

// The outermost stage: once a request is answered, counts it in `metrics` (when given) under its
// route pattern, method and status class, and writes one DEBUG line
//   msg=request id=<request id> method=GET route=/api/v1/vm/{id} status=200 bytes=512 duration=1.204ms
// with the size of the answer's body. Never the path as sent, a header or a body: those may
// carry ids, logins and tokens.
Middleware RequestLogMiddleware(metrics::RequestMetrics* metrics);

}  // namespace zarn::api
