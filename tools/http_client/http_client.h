#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/host_port.h"

namespace zarn::http_client {

struct HTTPResponse {
  int status = 0;
  std::string body;
};

// The server's message in an error answer: the "message" of its JSON error body, or else the
// start of whatever the body holds (the router's plain-text 404, say).
std::string errorMessageOf(const HTTPResponse& response);

// Reads "http://host:port" (a trailing "/" allowed); nothing else is a server URL.
Result<HostPort> parseServerURL(std::string_view url);

// A synchronous HTTP/1.1 client for one server. Each request opens its own connection and is
// bounded in time as a whole, so a server that hangs costs one timeout, never a stuck agent.
class HTTPClient {
 public:
  using Header = std::pair<std::string, std::string>;

  HTTPClient(HostPort server, std::vector<Header> headers, std::chrono::milliseconds timeout);

  // Any status is a response; only connection, timeout and protocol failures are errors.
  Result<HTTPResponse> send(std::string_view method, std::string_view target,
                            std::string_view body = {}) const;

 private:
  HostPort server_;
  std::vector<Header> headers_;  // sent with every request
  std::chrono::milliseconds timeout_;
};

}  // namespace zarn::http_client
