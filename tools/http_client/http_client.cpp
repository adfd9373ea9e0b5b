#include "tools/http_client/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "internal/core/strings.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"

namespace zarn::http_client {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The service routes answer lists of every twin; this is far above any real list.
constexpr std::uint64_t kBodyLimit = 64 << 20;

// Runs one asynchronous step to its end. The stream's expiry ends a step that outlives the
// request's deadline with a timeout error: synchronous calls would ignore it.
template <typename Start>
beast::error_code runStep(net::io_context& ioc, Start start) {
  beast::error_code result;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

// The server's error answer; only its message is of use here.
struct ErrorBody {
  std::string Message;
};

constexpr auto kErrorBodyFields = json::fields("ErrorBody", json::member("message", &ErrorBody::Message));

Status decode(const json::Value& value, ErrorBody& body) { return kErrorBodyFields.read(value, body); }

beast::string_view view(std::string_view text) { return {text.data(), text.size()}; }

tl::unexpected<Error> failed(std::string_view step, const beast::error_code& ec) {
  return fail(std::string(step) + ": " + ec.message());
}

}  // namespace

std::string errorMessageOf(const HTTPResponse& response) {
  ErrorBody error;
  if (json::decodeBody(response.body, error) && !error.Message.empty()) return error.Message;
  return std::string(trimSpace(std::string_view(response.body).substr(0, 200)));
}

Result<HostPort> parseServerURL(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return fail("server URL must start with http://: " + std::string(url));
  std::string_view address = url.substr(scheme.size());
  if (address.ends_with('/')) address.remove_suffix(1);
  auto hostPort = splitHostPort(address);
  if (!hostPort || hostPort->host.empty() || hostPort->port == 0) {
    return fail("server URL must be http://host:port: " + std::string(url));
  }
  return hostPort;
}

HTTPClient::HTTPClient(HostPort server, std::vector<Header> headers, std::chrono::milliseconds timeout)
    : server_(std::move(server)), headers_(std::move(headers)), timeout_(timeout) {}

Result<HTTPResponse> HTTPClient::send(std::string_view method, std::string_view target,
                                      std::string_view body) const {
  net::io_context ioc;
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  const auto endpoints = resolver.resolve(server_.host, std::to_string(server_.port), ec);
  if (ec) return failed("resolve " + server_.host, ec);

  http::request<http::string_body> request(http::string_to_verb(view(method)), view(target), 11);
  request.set(http::field::host, server_.host + ":" + std::to_string(server_.port));
  for (const auto& [name, value] : headers_) request.set(name, value);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();

  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout_);
  if (ec = runStep(ioc, [&](auto done) { stream.async_connect(endpoints, done); }); ec) {
    return failed("connect", ec);
  }
  if (ec = runStep(ioc, [&](auto done) { http::async_write(stream, request, done); }); ec) {
    return failed("write", ec);
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  if (ec = runStep(ioc, [&](auto done) { http::async_read(stream, buffer, parser, done); }); ec) {
    return failed("read", ec);
  }
  // The answer is in; a failed shutdown changes nothing.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  auto response = parser.release();
  return HTTPResponse{static_cast<int>(response.result_int()), std::move(response.body())};
}

}  // namespace zarn::http_client
