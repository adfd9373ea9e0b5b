#pragma once

#include <string>
#include <string_view>

#include "internal/api/handler.h"
#include "internal/api/request.h"
#include "internal/service/auth_service.h"

namespace zarn::api {

// Decides from the path alone whether a request is anonymous, comes from an agent with the
// shared service token, or from a user with a bearer session token; refuses what lacks the
// credentials its path needs and attaches the caller's principal to the request context.
Middleware AuthMiddleware(std::string serviceToken, const service::AuthService& auth);

bool isAnonymousPath(std::string_view path);
bool isServicePath(std::string_view path);
// The token of an "Authorization: Bearer <token>" header, trimmed; "" when there is none.
std::string extractBearer(const Request& req);
// The bearer token the request was authenticated with; "" for other requests.
std::string tokenFromContext(const Context& ctx);

}  // namespace zarn::api
