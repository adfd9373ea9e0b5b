#pragma once

#include <string>
#include <string_view>

#include "internal/api/handler.h"
#include "internal/api/request.h"
#include "internal/service/auth_service.h"

namespace zarn::api {

// Asks each request for the credential its route declares (RoutedTo::credential, as the router
// recorded it): none, the agents' shared service token, or a user's bearer session token;
// refuses what lacks it and attaches the caller's principal to the request context.
Middleware AuthMiddleware(std::string serviceToken, const service::AuthService& auth);

// The token of an "Authorization: Bearer <token>" header, trimmed; "" when there is none.
std::string extractBearer(const Request& req);
// The bearer token the request was authenticated with; "" for other requests.
std::string tokenFromContext(const Context& ctx);

}  // namespace zarn::api
