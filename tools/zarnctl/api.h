#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/decode.h"
#include "tools/http_client/http_client.h"

namespace zarn::zarnctl {

// Long enough for a password hash on a busy host; a server that hangs still ends the command.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);

// The session a request rides on: its token and the login it was opened for. Both are empty
// for the anonymous routes; the login is empty too for a session kept before logins were.
struct Credentials {
  std::string token;
  std::string login;
};

// zarn's API as one user reaches it: every request carries the session token, when there is one.
class API {
 public:
  API(std::string serverURL, HostPort server, Credentials credentials,
      std::chrono::milliseconds timeout = kRequestTimeout);

  // Any answer, whatever its status; only a server out of reach is an error.
  Result<http_client::HTTPResponse> send(std::string_view method, std::string_view path,
                                         std::string_view body = {}) const;
  // The body of a 2xx answer. Any other answer is a refusal: an error whose text is refusalOf it.
  Result<std::string> call(std::string_view method, std::string_view path, std::string_view body = {}) const;
  // The server's message for an answer that is not 2xx; when the server no longer takes the
  // session's token, also how to open a new session.
  std::string refusalOf(const http_client::HTTPResponse& response) const;

  // call() with the answer read as a record.
  template <typename Record>
  Result<Record> get(std::string_view path) const {
    auto body = call("GET", path);
    if (!body) return fail(body.error());
    return decodeAnswer<Record>(*body);
  }

  template <typename Record>
  static Result<Record> decodeAnswer(std::string_view body) {
    Record record{};
    if (auto st = json::decodeBody(body, record); !st) return wrapped("unreadable answer", st.error());
    return record;
  }

 private:
  std::string serverURL_;
  std::string login_;
  bool signedIn_;
  http_client::HTTPClient http_;
};

}  // namespace zarn::zarnctl
