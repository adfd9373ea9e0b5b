#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"
#include "tools/http_client/http_client.h"

namespace zarn::agent_common {

// The server's service-token routes, which hand out and take in lists of records.
class ServiceClient {
 public:
  explicit ServiceClient(http_client::HTTPClient http) : http_(std::move(http)) {}

  template <typename Record>
  Result<std::vector<Record>> getList(std::string_view path) const {
    auto body = exchange("GET", path, {});
    if (!body) return fail(body.error());
    std::vector<Record> records;
    if (auto st = json::decodeBody(*body, records); !st)
      return wrapped("GET " + std::string(path), st.error());
    return records;
  }

  // The answer's body is not needed: each report is the agent's whole view, sent again next poll.
  template <typename Record>
  Status putList(std::string_view path, const std::vector<Record>& records) const {
    auto body = json::encodeBody(records);
    if (!body) return wrapped("PUT " + std::string(path), body.error());
    auto answer = exchange("PUT", path, *body);
    if (!answer) return fail(answer.error());
    return {};
  }

 private:
  // The body of a 2xx answer; any other status is an error naming the route and the server's message.
  Result<std::string> exchange(std::string_view method, std::string_view path, std::string_view body) const;

  http_client::HTTPClient http_;
};

}  // namespace zarn::agent_common
