#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::testsupport {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header, matched without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
};

// A socket connected to the port on loopback, or -1. A receive buffer size other than 0 is set
// before connecting (a client that means to fall behind takes a small one).
int connectLoopback(std::uint16_t port, int receiveBuffer = 0);

// "GET /path HTTP/1.1" with a Host header, the given header lines and, with a body, its length.
std::string httpRequest(std::string_view method, std::string_view target,
                        const std::vector<std::string>& headerLines = {}, std::string_view body = {});

// A plain-socket HTTP/1.1 client that lets a test send any bytes, half a request included.
// Every wait gives up after a generous limit so that a broken server fails the test instead
// of hanging it.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port, int receiveBuffer = 0);
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;
  ~TestClient();

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // One response; nothing when the connection ends first. Bodies are framed by Content-Length.
  std::optional<HttpResponse> readResponse(bool toHeadRequest = false);
  std::optional<HttpResponse> roundTrip(std::string_view request);
  // True when the server ends the connection within `limit` (after any unread response bytes).
  bool waitClosed(std::chrono::milliseconds limit);
  // The next bytes of a body without a length (a stream), once some came within `limit`: empty
  // when the time ran out first, none when the connection ended.
  std::optional<std::string> readSome(std::chrono::milliseconds limit);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffered_;
};

// True when nothing accepts connections on the port any more, checked until `limit`.
bool waitRefused(std::uint16_t port, std::chrono::milliseconds limit);
// True once something accepts connections on the port, checked until `limit`.
bool waitListening(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace zarn::testsupport
