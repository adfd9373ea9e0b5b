#include "tools/zarnctl/api.h"

#include <utility>
#include <vector>

namespace zarn::zarnctl {
namespace {

constexpr int kUnauthorized = 401;

std::vector<http_client::HTTPClient::Header> sessionHeaders(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace

API::API(std::string serverURL, HostPort server, Credentials credentials, std::chrono::milliseconds timeout)
    : serverURL_(std::move(serverURL)),
      login_(std::move(credentials.login)),
      signedIn_(!credentials.token.empty()),
      http_(std::move(server), sessionHeaders(credentials.token), timeout) {}

Result<http_client::HTTPResponse> API::send(std::string_view method, std::string_view path,
                                            std::string_view body) const {
  auto response = http_.send(method, path, body);
  if (!response) return wrapped("cannot reach " + serverURL_, response.error());
  return response;
}

Result<std::string> API::call(std::string_view method, std::string_view path, std::string_view body) const {
  auto response = send(method, path, body);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  return fail(refusalOf(*response));
}

std::string API::refusalOf(const http_client::HTTPResponse& response) const {
  std::string message = http_client::errorMessageOf(response);
  if (message.empty()) message = "the server answered " + std::to_string(response.status);
  if (!signedIn_ || response.status != kUnauthorized) return message;
  // The server forgot the session (it expired, was logged out or the server's data was reset).
  return message + ": the session has ended, log in again with \"zarnctl login " +
         (login_.empty() ? "LOGIN" : login_) + "\"";
}

}  // namespace zarn::zarnctl
