#pragma once

#include <string>

#include "internal/api/handler.h"

namespace zarn::api {

// The request's identifier as kept in its context.
struct RequestID {
  std::string value;
};

// Keeps the request's X-Request-Id, or a fresh identifier unique within the process
// ("host/AbCdEfGhIj-000001"), in the request context. Nothing is added to the response.
Handler RequestIDMiddleware(Handler next);

}  // namespace zarn::api
