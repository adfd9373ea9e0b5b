#include "tools/agent_common/service_client.h"

#include "internal/core/strings.h"
#include "internal/json/fields.h"

namespace zarn::agent {
namespace {

// The server's error answer; only its message is of use here.
struct ErrorBody {
  std::string Message;
};

constexpr auto kErrorBodyFields = json::fields("ErrorBody", json::member("message", &ErrorBody::Message));

Status decode(const json::Value& value, ErrorBody& body) { return kErrorBodyFields.read(value, body); }

std::string messageOf(const HttpResponse& response) {
  ErrorBody error;
  if (json::decodeBody(response.body, error) && !error.Message.empty()) return error.Message;
  return std::string(trimSpace(std::string_view(response.body).substr(0, 200)));
}

}  // namespace

Result<std::string> ServiceClient::exchange(std::string_view method, std::string_view path,
                                            std::string_view body) const {
  const std::string route = std::string(method) + " " + std::string(path);
  auto response = http_.send(method, path, body);
  if (!response) return wrapped(route, response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(route + ": status " + std::to_string(response->status) + ": " + messageOf(*response));
  }
  return std::move(response->body);
}

}  // namespace zarn::agent
