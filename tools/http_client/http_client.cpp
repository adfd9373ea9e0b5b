#include "tools/http_client/http_client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>

#include "internal/core/strings.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"

namespace zarn::httpclient {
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

std::string errorMessageOf(const HttpResponse& response) {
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

HttpClient::HttpClient(HostPort server, std::vector<Header> headers, std::chrono::milliseconds timeout)
    : server_(std::move(server)), headers_(std::move(headers)), timeout_(timeout) {}

namespace {

using Request = http::request<http::string_body>;

Request requestOf(const HostPort& server, std::string_view method, std::string_view target,
                  const std::vector<HttpClient::Header>& headers, std::string_view body) {
  Request request(http::string_to_verb(view(method)), view(target), 11);
  request.set(http::field::host, server.host + ":" + std::to_string(server.port));
  for (const auto& [name, value] : headers) request.set(name, value);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  return request;
}

// Connects and sends the request, within the stream's expiry.
Status sendRequest(net::io_context& ioc, beast::tcp_stream& stream, const HostPort& server,
                   Request& request) {
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  const auto endpoints = resolver.resolve(server.host, std::to_string(server.port), ec);
  if (ec) return failed("resolve " + server.host, ec);
  if (ec = runStep(ioc, [&](auto done) { stream.async_connect(endpoints, done); }); ec) {
    return failed("connect", ec);
  }
  if (ec = runStep(ioc, [&](auto done) { http::async_write(stream, request, done); }); ec) {
    return failed("write", ec);
  }
  return {};
}

}  // namespace

Result<HttpResponse> HttpClient::send(std::string_view method, std::string_view target,
                                      std::string_view body) const {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout_);
  Request request = requestOf(server_, method, target, headers_, body);
  if (auto st = sendRequest(ioc, stream, server_, request); !st) return fail(st.error());
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  beast::error_code ec;
  if (ec = runStep(ioc, [&](auto done) { http::async_read(stream, buffer, parser, done); }); ec) {
    return failed("read", ec);
  }
  // The answer is in; a failed shutdown changes nothing.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  auto response = parser.release();
  return HttpResponse{static_cast<int>(response.result_int()), std::move(response.body()),
                      std::string(response[http::field::link])};
}

// A read of the body may outlast the call that began it: the next call waits on for it.
struct HttpStream::State {
  net::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::array<char, 16 * 1024> chunk{};
  HttpResponse head;
  bool reading = false;
  std::size_t got = 0;
  beast::error_code outcome;
  std::optional<std::string> ended;  // why nothing more comes

  // The body's next bytes once some came within `limit`; see HttpStream::read.
  Result<std::string> readSome(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (ended) return fail(*ended);
      if (!reading) startRead();
      ioc.restart();
      ioc.run_until(deadline);
      if (reading) return std::string();
      if (outcome) {
        ended = "read: " + outcome.message();
      } else if (parser.is_done()) {
        ended = "the answer ended";
      }
      // A read may end with framing alone (a chunk's size line): it goes on for the bytes.
      if (got > 0) return std::string(chunk.data(), got);
    }
  }

 private:
  void startRead() {
    reading = true;
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    http::async_read_some(stream, buffer, parser, [this](beast::error_code ec, std::size_t) {
      reading = false;
      outcome = ec == http::error::need_buffer ? beast::error_code() : ec;
      got = chunk.size() - parser.get().body().size;
    });
  }
};

HttpStream::HttpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

const HttpResponse& HttpStream::head() const { return state_->head; }

Result<std::string> HttpStream::read(std::chrono::milliseconds limit) { return state_->readSome(limit); }

Result<HttpStream> HttpClient::openStream(std::string_view target, const std::vector<Header>& headers) const {
  auto state = std::make_unique<HttpStream::State>();
  HttpStream::State& s = *state;
  s.stream.expires_after(timeout_);
  std::vector<Header> all = headers_;
  all.insert(all.end(), headers.begin(), headers.end());
  Request request = requestOf(server_, "GET", target, all, {});
  if (auto st = sendRequest(s.ioc, s.stream, server_, request); !st) return fail(st.error());
  // A stream has no end in sight. (No limit at all, boost::none, fails any announced length.)
  s.parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto ec = runStep(s.ioc, [&](auto done) { http::async_read_header(s.stream, s.buffer, s.parser, done); });
  if (ec) return failed("read", ec);
  s.head.status = static_cast<int>(s.parser.get().result_int());
  if (s.head.status >= 200 && s.head.status <= 299) {
    s.stream.expires_never();
    return HttpStream(std::move(state));
  }
  // A refusal: its whole body, for its message, within what is left of the timeout.
  while (s.head.body.size() <= kBodyLimit) {
    auto more = s.readSome(timeout_);
    if (!more) break;
    s.head.body += *more;
  }
  return HttpStream(std::move(state));
}

}  // namespace zarn::httpclient
