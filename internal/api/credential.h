#pragma once

namespace zarn::api {

// What a route asks a caller to show: nothing, a user's session (a bearer token), or the shared
// token of the agents. Declared where the route is registered (Router::route, RouteOptions).
enum class Credential { None, Bearer, ServiceToken };

}  // namespace zarn::api
