#include "internal/api/router.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace zarn::api {

struct Router::State {
  explicit State(metrics::RequestMetrics* m) : metrics(m) {}

  metrics::RequestMetrics* const metrics;
  RouteTree routes;
  std::vector<Middleware> middleware;
  std::once_flag sealOnce;
  bool sealed = false;
  Handler chain;

  // The chain is built once, when the first route is registered or the first request arrives.
  void seal() {
    std::call_once(sealOnce, [this] {
      chain = [this](Request& req, Response& res) { dispatch(req, res); };
      for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) chain = (*it)(std::move(chain));
      sealed = true;
    });
  }

  // Finds the request's route and records it, with its path parameters, in the request.
  void lookUp(Request& req) const;
  void dispatch(Request& req, Response& res) const;
};

namespace {

[[noreturn]] void misuse(std::string_view what, std::string_view pattern) {
  std::fprintf(stderr, "router: %.*s: %.*s\n", int(what.size()), what.data(), int(pattern.size()),
               pattern.data());
  std::abort();
}

void notFound(Response& res) {
  res.setStatus(404);
  res.headers().set("Content-Type", "text/plain; charset=utf-8");
  res.headers().set("X-Content-Type-Options", "nosniff");
  res.write("404 page not found\n");
}

void methodNotAllowed(Response& res, unsigned allowed) {
  res.setStatus(405);
  for (std::size_t i = 0; i < kRouteMethods.size(); ++i) {
    if (allowed & (1u << i)) res.headers().add("Allow", kRouteMethods[i]);
  }
}

}  // namespace

// A path that matches routes asks for what they ask for; one that matches none for what the
// deepest prefix declared over its decoded form asks for.
void Router::State::lookUp(Request& req) const {
  const int method = routeMethodIndex(req.method());
  const RouteMatch match = routes.find(method, req.routingPath());
  const Credential credential = match.credential.value_or(routes.requiredUnder(req.path()));
  // A method the router does not know is refused before any route is taken.
  if (method < 0) return req.setRoute({.credential = credential});
  for (std::size_t i = 0; i < match.paramCount; ++i)
    req.setPathParam(match.params[i].first, match.params[i].second);
  req.setRoute({match.endpoint, match.allowedMethods, credential});
}

void Router::State::dispatch(Request& req, Response& res) const {
  if (routeMethodIndex(req.method()) < 0) return methodNotAllowed(res, 0);
  const RoutedTo route = *req.route();
  if (route.endpoint == nullptr) {
    if (route.allowedMethods != 0) return methodNotAllowed(res, route.allowedMethods);
    return notFound(res);
  }
  route.endpoint->handler(req, res);
}

Router::Router(metrics::RequestMetrics* metrics) : state_(std::make_shared<State>(metrics)) {}

Router::Router(std::shared_ptr<State> state, std::string prefix, Credential credential)
    : state_(std::move(state)), prefix_(std::move(prefix)), credential_(credential) {}

void Router::use(Middleware middleware) {
  if (state_->sealed) misuse("middleware added after the first route", prefix_);
  state_->middleware.push_back(std::move(middleware));
}

Router Router::route(std::string_view prefix, Credential credential) const {
  std::string full = prefix_;
  full += prefix;
  while (full.ends_with('/')) full.pop_back();
  Router sub(state_, std::move(full), credential);
  sub.require("", credential);
  return sub;
}

void Router::require(std::string_view prefix, Credential credential) const {
  const std::string full = prefix_ + std::string(prefix);
  if (!state_->routes.require(full, credential)) misuse("prefix with a parameter or two credentials", full);
}

void Router::handle(std::string_view method, std::string_view pattern, Handler handler,
                    RouteOptions options) {
  state_->seal();
  const int index = routeMethodIndex(method);
  // The bare prefix and the prefix with "/" are one route, under the bare prefix's name.
  const bool bare = pattern == "/" && !prefix_.empty();
  const std::string name = bare ? prefix_ : prefix_ + std::string(pattern);
  metrics::RequestSeries* series = state_->metrics ? &state_->metrics->series(name, method) : nullptr;
  auto add = [&](const std::string& full) {
    const Endpoint endpoint{handler, options.blocking, options.credential.value_or(credential_), name,
                            series};
    if (!state_->routes.add(index, full, endpoint))
      misuse("bad or repeated route, or a second credential for its path", full);
  };
  add(name);
  if (bare) add(prefix_ + "/");
}

void Router::get(std::string_view pattern, Handler handler, RouteOptions options) {
  handle("GET", pattern, std::move(handler), options);
}
void Router::post(std::string_view pattern, Handler handler, RouteOptions options) {
  handle("POST", pattern, std::move(handler), options);
}
void Router::put(std::string_view pattern, Handler handler, RouteOptions options) {
  handle("PUT", pattern, std::move(handler), options);
}
void Router::del(std::string_view pattern, Handler handler, RouteOptions options) {
  handle("DELETE", pattern, std::move(handler), options);
}

void Router::serve(Request& req, Response& res) const {
  state_->seal();
  // Before the chain, so that every stage, the outermost included, knows the route.
  if (!req.route()) state_->lookUp(req);
  state_->chain(req, res);
}

Blocking Router::blocking(Request& req) const {
  state_->lookUp(req);
  const Endpoint* endpoint = req.route()->endpoint;
  return endpoint != nullptr ? endpoint->blocking : Blocking::Yes;
}

std::vector<RouteEntry> Router::routes() const { return state_->routes.list(); }

}  // namespace zarn::api
