#pragma once

#include <functional>

#include "internal/api/request.h"
#include "internal/api/response.h"

namespace zarn::api {

// Handles one request by filling the response. Handlers may block (bcrypt, the database).
using Handler = std::function<void(Request&, Response&)>;

// Wraps the next stage of the chain: authentication, CORS and the like.
using Middleware = std::function<Handler(Handler next)>;

}  // namespace zarn::api
