#pragma once

#include <memory>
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

// Middleware chain plus route table. A Router is a handle: copies and sub-routers share one
// table. Everything is registered during start-up; afterwards the router is only read, by any
// number of threads. Registration mistakes (middleware after a route, a malformed or repeated
// pattern) are programming errors and abort the process with a message.
class Router {
 public:
  // With `metrics`, every route gets its request series as it is registered.
  explicit Router(metrics::RequestMetrics* metrics = nullptr);

  // Appends a middleware stage; the first one appended is the outermost.
  void use(Middleware middleware);
  // A router whose patterns are relative to `prefix`. Its pattern "/" answers the bare prefix
  // and the prefix followed by "/".
  Router route(std::string_view prefix) const;

  void handle(std::string_view method, std::string_view pattern, Handler handler,
              Blocking blocking = Blocking::Yes);
  void get(std::string_view pattern, Handler handler, Blocking blocking = Blocking::Yes);
  void post(std::string_view pattern, Handler handler, Blocking blocking = Blocking::Yes);
  void put(std::string_view pattern, Handler handler);
  void del(std::string_view pattern, Handler handler);

  // Looks the route up, then runs the request through the middleware and the route. A path that matches no route gets
  // 404 with a plain-text body; a path whose routes take other methods gets 405, one Allow
  // header per method, and no body. HEAD is a method of its own, never served by GET routes.
  void serve(Request& req, Response& res) const;
  // How the request's route was registered; Blocking::Yes when no route matches. The route is
  // recorded in the request, so serving it does not look it up again.
  Blocking blocking(Request& req) const;
  // Every route registered, with its full pattern, ordered by pattern and then by method. A
  // sub-router's "/" route appears twice, as the bare prefix and with the trailing "/".
  std::vector<RouteEntry> routes() const;

 private:
  struct State;
  Router(std::shared_ptr<State> state, std::string prefix);

  std::shared_ptr<State> state_;
  std::string prefix_;
};

}  // namespace zarn::api
