#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/decode.h"
#include "tools/http_client/http_client.h"

namespace zarn::ctl {

// Long enough for a password hash on a busy host; a server that hangs still ends the command.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);

// Lists are read in pages of the most rows a page may hold.
inline constexpr int kPageLimit = 1000;

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;

// The session a request rides on: its token and the login it was opened for. Both are empty
// for the anonymous routes; the login is empty too for a session kept before logins were.
struct Credentials {
  std::string token;
  std::string login;
};

// zarn's API as one user reaches it: every request carries the session token, when there is one.
class Api {
 public:
  // `english` asks the server for its messages in English; lists are read `pageLimit` rows a time.
  Api(std::string serverURL, HostPort server, Credentials credentials,
      std::chrono::milliseconds timeout = kRequestTimeout, bool english = false, int pageLimit = kPageLimit);

  // Any answer, whatever its status; only a server out of reach is an error.
  Result<httpclient::HttpResponse> send(std::string_view method, std::string_view path,
                                        std::string_view body = {}) const;
  // A GET whose answer's body is read as it comes (the change stream), with `headers` besides
  // the session's. Any answer, whatever its status; only a server out of reach is an error.
  Result<httpclient::HttpStream> openStream(
      std::string_view path, const std::vector<httpclient::HttpClient::Header>& headers = {}) const;
  // The body of a 2xx answer. Any other answer is a refusal: an error whose text is refusalOf it.
  Result<std::string> call(std::string_view method, std::string_view path, std::string_view body = {}) const;
  // The server's message for an answer that is not 2xx; when the server no longer takes the
  // session's token, also how to open a new session.
  std::string refusalOf(const httpclient::HttpResponse& response) const;

  // Every row of a listing route, page after page as each page's Link header leads: the pages'
  // rows as one JSON list, which is the answer itself when one page holds them all. A server
  // that does not page answers the whole list at once.
  Result<std::string> listAll(std::string_view path) const;
  // The answer of a read-only route: a listing's every row (listAll), else the route's answer.
  template <typename Answer>
  Result<std::string> read(std::string_view path) const {
    if constexpr (kIsList<Answer>) {
      return listAll(path);
    } else {
      return call("GET", path);
    }
  }

  // read() with the answer read as a record, or a list of every row.
  template <typename Record>
  Result<Record> get(std::string_view path) const {
    auto body = read<Record>(path);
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
  int pageLimit_;
  httpclient::HttpClient http_;
};

}  // namespace zarn::ctl
