#pragma once

#include "internal/api/handler.h"

namespace zarn::api {

// Cross-origin filter with fixed settings: every origin, the methods GET, POST, PUT, DELETE and
// OPTIONS, every request header, nothing exposed, no credentials, preflights cached 300 s.
// A preflight (OPTIONS with Origin and Access-Control-Request-Method) is answered here with 200
// and never passed on, so it reaches neither authentication nor routing.
Handler CORSMiddleware(Handler next);

// "content-type, x-FOO" -> "Content-Type, X-Foo": the requested names in canonical form. Only
// letters, digits and "-_." are kept; names are separated by commas or spaces.
std::string canonicalHeaderList(std::string_view list);

}  // namespace zarn::api
