#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/core/host_port.h"
#include "tools/http_client/http_client.h"

namespace zarn::storm {

// Who a request speaks for: a user's session, the agents' service token, or nobody.
struct Credential {
  static Credential bearer(std::string token) { return {"Authorization", "Bearer " + std::move(token)}; }
  static Credential service(std::string token) { return {"X-Service-Token", std::move(token)}; }
  std::string header;  // empty: no credential
  std::string value;
};

// zarn's API as the storm and its checks call it: one connection per request, bounded in time.
class Api {
 public:
  Api(HostPort server, std::chrono::milliseconds timeout) : server_(std::move(server)), timeout_(timeout) {}

  Result<httpclient::HttpResponse> send(std::string_view method, std::string_view path, const Credential& as,
                                        std::string_view body = {}) const;

 private:
  HostPort server_;
  std::chrono::milliseconds timeout_;
};

}  // namespace zarn::storm
