#pragma once

// Beast's HTTP/1 parser writing straight into our Request, so a connection reuses one Request's
// storage for every message instead of building a Beast message and copying it. Included only
// by the connection, the one place that speaks Beast.

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

#include "internal/api/transport/body_budget.h"
#include "internal/api/request.h"
#include "internal/core/strings.h"

namespace zarn::api::transport {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Growth of the body is taken from `share`.
  RequestParser(Request& request, BodyShare& share, std::uint64_t bodyLimit, std::uint32_t headerLimit)
      : request_(request), share_(share), bodyCeiling_(bodyLimit) {
    body_limit(bodyLimit);
    header_limit(headerLimit);
  }

  // The parse stops with this when the body would take the server past its body budget.
  static error_code overBudget() { return make_error_code(boost::system::errc::not_enough_memory); }

  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code& ec) override {
    version_ = version;
    request_.setMethod(view(method));
    if (!request_.setTarget(view(target))) ec = boost::beast::http::error::bad_target;
  }

  void on_response_impl(int, string_view, int, error_code&) override {}

  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    request_.headers().add(view(name), view(value));
  }

  void on_header_impl(error_code& ec) override { ec = framingError(); }

  // A body is framed by chunked alone or by a length alone. Beast takes any other coding for
  // "no body" and decodes "gzip, chunked" as plain chunks; either would let a second request
  // hide in a body, or hand a handler bytes it cannot read.
  error_code framingError() const {
    namespace http = boost::beast::http;
    const Headers& headers = request_.headers();
    const auto codings = headers.values("Transfer-Encoding");
    if (!codings.empty()) {
      if (codings.size() > 1 || !equalsIgnoreCase(trimSpace(codings.front()), "chunked")) {
        return http::error::bad_transfer_encoding;
      }
      if (headers.has("Content-Length")) return http::error::bad_content_length;
    }
    if (version_ >= 11 && !headers.has("Host")) return http::error::bad_field;  // 1.0 predates Host
    return {};
  }

  // The limit was checked against the length already.
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
    if (length) bodyCeiling_ = *length;
  }

  std::size_t on_body_impl(string_view data, error_code& ec) override {
    std::string& body = request_.body();
    if (body.size() + data.size() > body.capacity() && !grow(body.size() + data.size())) {
      ec = overBudget();
      return 0;
    }
    body.append(data.data(), data.size());
    return data.size();
  }

  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }

  void on_finish_impl(error_code&) override {}

  // The body grows as it arrives, doubling up to its declared length, so a client that declares
  // a large body and stalls holds no more than twice what it sent (or the first step). A fresh
  // string gets exactly the capacity asked for (reserve on the old one may round it up to twice
  // its capacity), and that is what the share is charged.
  bool grow(std::size_t needed) {
    std::string& body = request_.body();
    const std::uint64_t step =
        std::min<std::uint64_t>(std::max(2 * body.capacity(), kFirstBodyStep), bodyCeiling_);
    const std::size_t capacity = std::max<std::uint64_t>(needed, step);
    if (!share_.resize(capacity)) return false;
    std::string grown;
    grown.reserve(capacity);
    grown.append(body);
    body.swap(grown);
    return true;
  }

  static std::string_view view(string_view s) { return {s.data(), s.size()}; }

  static constexpr std::size_t kFirstBodyStep = 64 * 1024;

  Request& request_;
  BodyShare& share_;
  std::uint64_t bodyCeiling_;  // the declared length, else the body limit
  int version_ = 11;
};

}  // namespace zarn::api::transport
