#include "tools/storm/api.h"

namespace zarn::storm {

Result<http_client::HTTPResponse> API::send(std::string_view method, std::string_view path,
                                            const Credential& as, std::string_view body) const {
  std::vector<http_client::HTTPClient::Header> headers;
  if (!as.header.empty()) headers.emplace_back(as.header, as.value);
  return http_client::HTTPClient(server_, std::move(headers), timeout_).send(method, path, body);
}

}  // namespace zarn::storm
