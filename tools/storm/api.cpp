/*
 * Sends each request on a fresh HttpClient built from the stored server and timeout, and adds the
 * credential's header only when it names one.
 */
#include "tools/storm/api.h"

namespace zarn::storm {

Result<httpclient::HttpResponse> Api::send(std::string_view method, std::string_view path,
                                           const Credential& as, std::string_view body) const {
  std::vector<httpclient::HttpClient::Header> headers;
  if (!as.header.empty()) headers.emplace_back(as.header, as.value);
  return httpclient::HttpClient(server_, std::move(headers), timeout_).send(method, path, body);
}

}  // namespace zarn::storm
