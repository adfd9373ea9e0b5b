#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/handler.h"
#include "internal/api/route_tree.h"
#include "internal/metrics/request_metrics.h"

namespace zarn::api {

class Router;

// An endpoint group: registers its routes on the router it is given.
class Mounter {
 public:
  virtual ~Mounter() = default;
  virtual void Mount(Router& router) = 0;
};

// How a route is served, beside its handler: the credential it asks for (its router's unless
// given) and whether its handler blocks.
struct RouteOptions {
  std::optional<Credential> credential;
  Blocking blocking = Blocking::Yes;
};

// Middleware chain plus route table. A Router is a handle: copies and sub-routers share one
// table. Everything is registered during start-up; afterwards the router is only read, by any
// number of threads. Registration mistakes (middleware after a route, a malformed or repeated
// pattern) are programming errors and abort the process with a message.
class Router {
 public:
  // With `metrics`, every route gets its request series as it is registered. Its own routes ask
  // for no credential unless they say so.
  explicit Router(metrics::RequestMetrics* metrics = nullptr);

  // Appends a middleware stage; the first one appended is the outermost.
  void use(Middleware middleware);
  // A router whose patterns are relative to `prefix` and whose routes ask for `credential` unless
  // they say otherwise; paths under `prefix` + "/" that match no route ask for it too (require).
  // Its pattern "/" answers the bare prefix and the prefix followed by "/".
  Router route(std::string_view prefix, Credential credential) const;
  // Declares the credential of the paths under `prefix` + "/" (relative to this router) that match
  // no route; the deepest such prefix decides, and a path under none asks for nothing.
  void require(std::string_view prefix, Credential credential) const;

  void handle(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});
  void get(std::string_view pattern, Handler handler, RouteOptions options = {});
  void post(std::string_view pattern, Handler handler, RouteOptions options = {});
  void put(std::string_view pattern, Handler handler, RouteOptions options = {});
  void del(std::string_view pattern, Handler handler, RouteOptions options = {});

  // Looks the route up, then runs the request through the middleware and the route. A path that matches no route gets
  // 404 with a plain-text body; a path whose routes take other methods gets 405, one Allow
  // header per method, and no body. HEAD is a method of its own, never served by GET routes.
  void serve(Request& req, Response& res) const;
  // How the request's route was registered; Blocking::Yes when no route matches. The route and
  // the credential its path asks for (RoutedTo) are recorded in the request, so neither serving
  // it nor authenticating it looks it up again.
  Blocking blocking(Request& req) const;
  // Every route registered, with its full pattern, ordered by pattern and then by method. A
  // sub-router's "/" route appears twice, as the bare prefix and with the trailing "/".
  std::vector<RouteEntry> routes() const;

 private:
  struct State;
  Router(std::shared_ptr<State> state, std::string prefix, Credential credential);

  std::shared_ptr<State> state_;
  std::string prefix_;
  Credential credential_ = Credential::None;
};

}  // namespace zarn::api
