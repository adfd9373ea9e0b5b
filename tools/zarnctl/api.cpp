/*
 * Wraps one HttpClient, built once with the session's headers, as a user's view of zarn's API.
 * send and openStream hand back any answer and only wrap an unreachable server in an error naming
 * its URL. call builds on send and turns every non-2xx answer into an error through refusalOf.
 * listAll also builds on send, following Link headers page by page and joining each page's rows
 * into one JSON list. refusalOf adds a hint to log in again only when a signed-in session is
 * answered 401.
 */
#include "tools/zarnctl/api.h"

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace zarn::ctl {
namespace {

constexpr int kUnauthorized = 401;

// The headers are fixed at construction, so every request carries them; an empty token sends no
// Authorization header, which is how anonymous routes are reached.
std::vector<httpclient::HttpClient::Header> requestHeaders(const std::string& token, bool english) {
  std::vector<httpclient::HttpClient::Header> headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (english) headers.emplace_back("Accept-Language", "en");
  return headers;
}

}  // namespace

Api::Api(std::string serverURL, HostPort server, Credentials credentials, std::chrono::milliseconds timeout,
         bool english, int pageLimit)
    : serverURL_(std::move(serverURL)),
      login_(std::move(credentials.login)),
      signedIn_(!credentials.token.empty()),
      pageLimit_(pageLimit),
      http_(std::move(server), requestHeaders(credentials.token, english), timeout) {}

Result<httpclient::HttpResponse> Api::send(std::string_view method, std::string_view path,
                                           std::string_view body) const {
  auto response = http_.send(method, path, body);
  if (!response) return wrapped("cannot reach " + serverURL_, response.error());
  return response;
}

Result<httpclient::HttpStream> Api::openStream(
    std::string_view path, const std::vector<httpclient::HttpClient::Header>& headers) const {
  auto stream = http_.openStream(path, headers);
  if (!stream) return wrapped("cannot reach " + serverURL_, stream.error());
  return stream;
}

Result<std::string> Api::call(std::string_view method, std::string_view path, std::string_view body) const {
  auto response = send(method, path, body);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return std::move(response->body);
  return fail(refusalOf(*response));
}

namespace {

// The rows of a JSON list as written, without its brackets; nullopt for anything but a list.
std::optional<std::string_view> listedRows(std::string_view body) {
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.remove_suffix(1);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  return body.substr(1, body.size() - 2);
}

// The target of a Link header's next page ("<target>; rel=\"next\""), or "" for none.
std::string nextPage(std::string_view link) {
  if (!link.starts_with('<')) return "";
  const size_t end = link.find('>');
  if (end == std::string_view::npos || link.substr(end + 1).find("rel=\"next\"") == std::string_view::npos)
    return "";
  return std::string(link.substr(1, end - 1));
}

}  // namespace

Result<std::string> Api::listAll(std::string_view path) const {
  std::string target(path);
  // Only the first request gets the limit: with a limit of 1000, "/api/v1/vms" becomes
  // "/api/v1/vms?limit=1000" and "/x?a=1" becomes "/x?a=1&limit=1000"; later pages go to the Link
  // target as the server gave it.
  target += (target.find('?') == std::string::npos ? "?" : "&") + std::string("limit=") +
            std::to_string(pageLimit_);
  std::string rows;
  while (!target.empty()) {
    auto response = send("GET", target);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status > 299) return fail(refusalOf(*response));
    const auto page = listedRows(response->body);
    if (!page) return fail("unreadable answer: not a list");
    // An empty page adds nothing, so no stray comma appears: pages "[1,2]", "[]" and "[3]" join as
    // "1,2,3".
    if (page->find_first_not_of(" \n") != std::string_view::npos)
      rows += (rows.empty() ? "" : ",") + std::string(*page);
    std::string next = nextPage(response->link);
    // A Link naming the very target just read ends the loop, as does a missing one.
    target = next == target ? "" : std::move(next);
  }
  return "[" + rows + "]\n";
}

std::string Api::refusalOf(const httpclient::HttpResponse& response) const {
  std::string message = httpclient::errorMessageOf(response);
  if (message.empty()) message = "the server answered " + std::to_string(response.status);
  // An anonymous session, or any other status, gets the bare message.
  if (!signedIn_ || response.status != kUnauthorized) return message;
  // The server forgot the session (it expired, was logged out or the server's data was reset).
  return message + ": the session has ended, log in again with \"zarnctl login " +
         (login_.empty() ? "LOGIN" : login_) + "\"";
}

}  // namespace zarn::ctl
