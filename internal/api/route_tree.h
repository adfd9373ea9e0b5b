#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/credential.h"
#include "internal/api/handler.h"

namespace zarn::metrics {
class RequestSeries;
}

namespace zarn::api {

// Whether a route's handler may block, and on what. Handlers that never block run on the
// server's I/O threads and skip the hand-over to a pool. Those that wait (the database) run on
// the worker pool. Those that keep a CPU busy for long (password hashing) run on a pool of
// their own with one thread per CPU: a flood of them queues there instead of holding the worker
// pool's threads, and the CPUs keep room for the short requests beside them.
enum class Blocking { Yes, No, CpuBound };

// The methods routes can be registered for, in the order Allow headers list them.
inline constexpr std::array<std::string_view, 9> kRouteMethods = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "CONNECT", "OPTIONS", "TRACE"};
// The index of `method` in kRouteMethods, or -1 for any other method.
int routeMethodIndex(std::string_view method);

struct Endpoint {
  Handler handler;
  Blocking blocking = Blocking::Yes;
  Credential credential = Credential::None;
  // The pattern the route was registered with ("/api/v1/vm/{id}"), as logs and metrics name it.
  std::string pattern;
  // Where its requests are counted; none when the router keeps no metrics.
  metrics::RequestSeries* series = nullptr;
};

// The outcome of a lookup: the endpoint and its path parameters, or, when the path matched
// routes of other methods only, those methods as a bit set over kRouteMethods; and the
// credential of the routes the path matched, when it matched any.
struct RouteMatch {
  static constexpr std::size_t kMaxParams = 8;

  const Endpoint* endpoint = nullptr;
  unsigned allowedMethods = 0;
  std::optional<Credential> credential;
  std::array<std::pair<std::string_view, std::string_view>, kMaxParams> params;
  std::size_t paramCount = 0;
};

// A registered route: its method and its pattern, parameters written as they were registered,
// and the credential it asks for.
struct RouteEntry {
  std::string_view method;
  std::string pattern;
  Credential credential = Credential::None;
  bool operator==(const RouteEntry&) const = default;
};

// Routes by path segment. A literal segment is tried before a parameter, and the lookup
// backtracks, so "/vm/compute/all" wins over "/vm/{id}" while "/vm/compute" still reaches it.
// A parameter matches one segment; "{id}:extend" ends the parameter at the first ":" and
// requires the rest of the segment to be ":extend".
class RouteTree {
 public:
  RouteTree();
  ~RouteTree();

  // False when the pattern is malformed, the method and pattern are already taken, or the
  // pattern's other routes ask for another credential: one path asks for one credential.
  bool add(int method, std::string_view pattern, Endpoint endpoint);
  // Declares the credential of the paths under `prefix` + "/" that match no route. False when the
  // prefix holds a parameter or was declared with another credential.
  bool require(std::string_view prefix, Credential credential);
  // A method of -1 (none of kRouteMethods) matches no endpoint but still finds the path's routes.
  RouteMatch find(int method, std::string_view path) const;
  // The credential declared for the deepest prefix `path` lies under; none outside them all.
  Credential requiredUnder(std::string_view path) const;
  // Every route, ordered by pattern and then by method.
  std::vector<RouteEntry> list() const;

  struct Node;  // defined beside the lookup

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace zarn::api
