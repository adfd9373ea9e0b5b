#include "tools/zarnctl/api.h"

#include <utility>
#include <vector>

namespace zarn::ctl {
namespace {

// Long enough for a password hash on a busy host; a server that hangs still ends the command.
constexpr std::chrono::seconds kRequestTimeout{30};

std::vector<httpclient::HttpClient::Header> sessionHeaders(const std::string& token) {
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace

Api::Api(std::string serverURL, HostPort server, std::string token)
    : serverURL_(std::move(serverURL)), http_(std::move(server), sessionHeaders(token), kRequestTimeout) {}

Result<httpclient::HttpResponse> Api::send(std::string_view method, std::string_view path,
                                           std::string_view body) const {
  auto response = http_.send(method, path, body);
  if (!response) return wrapped("cannot reach " + serverURL_, response.error());
  return response;
}

Result<std::string> Api::call(std::string_view method, std::string_view path, std::string_view body) const {
  auto response = send(method, path, body);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  const std::string message = httpclient::errorMessageOf(*response);
  return fail(message.empty() ? "the server answered " + std::to_string(response->status) : message);
}

}  // namespace zarn::ctl
