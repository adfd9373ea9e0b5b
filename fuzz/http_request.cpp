// The HTTP request parsing as a connection runs it, over any bytes: Beast's parser with our
// limits, our framing and target checks, then the reads a handler makes of the request, message
// after message while the connection is kept alive. The input arrives in steps (the step size
// taken from its length), so the parser also resumes mid-line as it does on a real socket.

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/api/request.h"
#include "internal/api/transport/body_budget.h"
#include "internal/api/transport/request_parser.h"
#include "internal/api/transport/server.h"

namespace {

namespace http = boost::beast::http;
using zarn::api::Request;
using zarn::api::transport::BodyBudget;
using zarn::api::transport::BodyShare;
using zarn::api::transport::RequestParser;
using zarn::api::transport::ServerOptions;

// What a handler and the middleware read of a request.
void readAsHandlerWould(const Request& request) {
  (void)request.method();
  (void)request.routingPath();
  (void)request.rawQuery();
  (void)request.query("limit");
  (void)request.header("Authorization");
  (void)request.header("X-Service-Token");
  (void)request.header("Expect");
}

// A message our checks let through is framed one way only, and names its host from HTTP/1.1.
void checkFraming(const RequestParser& parser, const Request& request) {
  const auto& headers = request.headers();
  if (headers.has("Transfer-Encoding") && headers.has("Content-Length")) std::abort();
  if (headers.values("Transfer-Encoding").size() > 1) std::abort();
  if (parser.version() >= 11 && !headers.has("Host")) std::abort();
}

class Feed {
 public:
  Feed(const uint8_t* data, size_t size) : data_(data), size_(size), step_(1 + size % 61) {}

  bool exhausted() const { return offset_ == size_; }

  // Runs one message through the parser; false when the connection would end with it.
  bool parseOne(RequestParser& parser) {
    for (;;) {
      boost::beast::error_code ec;
      const size_t available = std::min(size_, visible_) - offset_;
      const size_t used = parser.put(boost::asio::buffer(data_ + offset_, available), ec);
      offset_ += used;
      if (ec && ec != http::error::need_more) return false;  // answered 400, 413, 431 or 503, closed
      if (parser.is_done()) return true;
      if (used == 0 || ec) {
        if (visible_ >= size_) return false;  // the client went quiet mid-message
        visible_ += step_;
      }
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t step_;
  size_t offset_ = 0;
  size_t visible_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ServerOptions options;
  BodyBudget budget(options.bodyMemoryLimit);
  BodyShare share(budget);
  Request request;
  std::optional<RequestParser> parser;
  Feed feed(data, size);
  while (!feed.exhausted()) {
    request.reset();
    parser.emplace(request, share, options.bodyLimit, options.headerLimit);
    if (!feed.parseOne(*parser)) break;
    checkFraming(*parser, request);
    readAsHandlerWould(request);
    request.releaseBody();
    share.release();
    if (!parser->keep_alive()) break;
  }
  return 0;
}
