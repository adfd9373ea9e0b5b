#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/credential.h"
#include "internal/api/headers.h"
#include "internal/core/context.h"

namespace zarn::api {

struct Endpoint;

// The route a request was found to take: its endpoint, or none and the methods the path takes;
// and the credential the path asks for, which authentication reads.
struct RoutedTo {
  const Endpoint* endpoint = nullptr;
  unsigned allowedMethods = 0;
  Credential credential = Credential::None;
};

// One HTTP request as handlers see it. The server fills it, and reuses it for the next request
// on the same connection, so views it hands out are valid only while the request is handled.
class Request {
 public:
  Request() = default;
  // A request built by hand; the target must be valid (see setTarget).
  Request(std::string_view method, std::string_view target);
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string_view method() const { return method_; }
  // The request-target as sent: the escaped path and, after "?", the query.
  std::string_view target() const { return target_; }
  // The path with its %XX escapes resolved.
  std::string_view path() const { return path_; }
  // The path that routes match: the decoded path, unless the client escaped it in a way that
  // decoding would lose (an escaped "/", say), in which case the path as sent.
  std::string_view routingPath() const { return routeRaw_ ? rawPath() : std::string_view(path_); }
  std::string_view rawPath() const { return std::string_view(target_).substr(0, pathEnd_); }
  std::string_view rawQuery() const;
  // The first value of a query parameter, unescaped; "" when absent.
  std::string query(std::string_view name) const;

  const Headers& headers() const { return headers_; }
  Headers& headers() { return headers_; }
  // The first value of a header field, matched without regard to case; "" when absent.
  std::string_view header(std::string_view name) const { return headers_.get(name); }

  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  // Drops the body once it has been decoded.
  void releaseBody();

  // A path parameter of the matched route ("id" of "/vm/{id}"); "" when the route has none.
  std::string_view pathParam(std::string_view name) const;
  void setPathParam(std::string_view name, std::string_view value);

  // The route, once the router has looked it up (the server does so first, to pick the thread
  // that runs the handler); the router then does not look it up again.
  const std::optional<RoutedTo>& route() const { return route_; }
  void setRoute(RoutedTo route) { route_ = route; }

  // When the server had the whole request and handed it on; unset (the clock's epoch) for a
  // request built by hand. Its time to the answer is the request's latency.
  std::chrono::steady_clock::time_point receivedAt() const { return receivedAt_; }
  void setReceivedAt(std::chrono::steady_clock::time_point at) { receivedAt_ = at; }

  // Cancellation and the request's values (the principal, the request identifier).
  const Context& context() const { return ctx_; }
  void setContext(Context ctx) { ctx_ = std::move(ctx); }

  void setMethod(std::string_view method) { method_.assign(method); }
  // Returns false for a target that is not an origin-form path or holds a malformed escape.
  bool setTarget(std::string_view target);
  // Forgets this request but keeps the storage for the next one.
  void reset();

 private:
  std::string method_;
  std::string target_;
  std::size_t pathEnd_ = 0;
  std::string path_;
  std::string scratch_;
  bool routeRaw_ = false;
  Headers headers_;
  std::string body_;
  std::vector<std::pair<std::string_view, std::string_view>> pathParams_;
  std::optional<RoutedTo> route_;
  std::chrono::steady_clock::time_point receivedAt_;
  Context ctx_;
};

}  // namespace zarn::api
