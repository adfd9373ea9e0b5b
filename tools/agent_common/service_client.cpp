/*
 * Sends one request and turns a transport failure or a non-2xx status into an error prefixed with
 * the route, such as "GET /path".
 */
#include "tools/agent_common/service_client.h"

namespace zarn::agent_common {

Result<std::string> ServiceClient::exchange(std::string_view method, std::string_view path,
                                            std::string_view body) const {
  const std::string route = std::string(method) + " " + std::string(path);
  auto response = http_.send(method, path, body);
  if (!response) return wrapped(route, response.error());
  // Only 200 to 299 pass; a 404 gives "GET /x: status 404: " followed by the server's message.
  if (response->status < 200 || response->status > 299) {
    return fail(route + ": status " + std::to_string(response->status) + ": " +
                http_client::errorMessageOf(*response));
  }
  return std::move(response->body);
}

}  // namespace zarn::agent_common
