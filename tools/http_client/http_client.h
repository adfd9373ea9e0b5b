#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/host_port.h"

namespace zarn::httpclient {

struct HttpResponse {
  int status = 0;
  std::string body;
  std::string link;  // the Link header, where the answer has one
};

// The server's message in an error answer: the "message" of its JSON error body, or else the
// start of whatever the body holds (the router's plain-text 404, say).
std::string errorMessageOf(const HttpResponse& response);

// Reads "http://host:port" (a trailing "/" allowed); nothing else is a server URL.
Result<HostPort> parseServerURL(std::string_view url);

// An answer whose body is read as the server sends it (Server-Sent Events): the head at once,
// then the body's bytes as they come, for as long as the server keeps the answer open.
class HttpStream {
 public:
  struct State;
  explicit HttpStream(std::unique_ptr<State> state);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  // The status; for an answer that is not 2xx, its whole body too, which is then all there is.
  const HttpResponse& head() const;
  // The body's next bytes once some came within `limit`, "" when the time ran out first; an
  // error once the answer ended or the connection broke.
  Result<std::string> read(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<State> state_;
};

// A synchronous HTTP/1.1 client for one server. Each request opens its own connection and is
// bounded in time as a whole, so a server that hangs costs one timeout, never a stuck agent.
class HttpClient {
 public:
  using Header = std::pair<std::string, std::string>;

  HttpClient(HostPort server, std::vector<Header> headers, std::chrono::milliseconds timeout);

  // Any status is a response; only connection, timeout and protocol failures are errors.
  Result<HttpResponse> send(std::string_view method, std::string_view target,
                            std::string_view body = {}) const;
  // A GET whose answer's body is read as it comes, `headers` sent besides the client's own. The
  // timeout bounds the request and the head (and the whole body of an answer that is not 2xx),
  // not the reads of the body.
  Result<HttpStream> openStream(std::string_view target, const std::vector<Header>& headers) const;

 private:
  HostPort server_;
  std::vector<Header> headers_;  // sent with every request
  std::chrono::milliseconds timeout_;
};

}  // namespace zarn::httpclient
