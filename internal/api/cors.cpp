/*
 * Implements the CORS middleware declared in the header. The returned handler first asks
 * isPreflight; a preflight is answered by answerPreflight and goes no further. Any other request
 * gets markActualRequest's headers and then goes to the next handler. Method checks in both paths
 * compare an upper-cased copy against the fixed list of five methods. Requested header names are
 * echoed back in canonical form by canonicalHeaderList, which is how every request header comes to
 * be allowed.
 */
#include "internal/api/cors.h"

#include <array>
#include <string>

namespace zarn::api {
namespace {

// Holds only upper-case spellings, because isMethodAllowed upper-cases the method before
// comparing. Both the preflight's requested method and an actual request's method are checked
// against this list.
constexpr std::array<std::string_view, 5> kAllowedMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};

// Upper-cases ASCII letters only and leaves every other byte as it is, so the result does not
// depend on the locale. Example: "delete" becomes "DELETE".
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

// The match ignores case: "put" matches "PUT". "PATCH" and the empty string match nothing and give
// false.
bool isMethodAllowed(std::string_view method) {
  const std::string wanted = upper(method);
  for (std::string_view allowed : kAllowedMethods) {
    if (allowed == wanted) return true;
  }
  return false;
}

// The method must equal "OPTIONS" exactly, so a lower-case "options" is never treated as a
// preflight. A request missing either header is also not a preflight and goes down the normal
// path.
bool isPreflight(const Request& req) {
  return req.method() == "OPTIONS" && !req.header("Origin").empty() &&
         !req.header("Access-Control-Request-Method").empty();
}

void answerPreflight(const Request& req, Response& res) {
  Headers& headers = res.headers();
  // The three Vary values are added on every preflight, allowed or not, so a cache keeps a
  // separate answer for each origin and each requested method and header list.
  headers.add("Vary", "Origin");
  headers.add("Vary", "Access-Control-Request-Method");
  headers.add("Vary", "Access-Control-Request-Headers");
  const std::string_view method = req.header("Access-Control-Request-Method");
  // For a method not on the list, no Allow headers are set, yet the status is still 200. Without
  // those headers the browser itself refuses the actual request.
  if (isMethodAllowed(method)) {
    headers.set("Access-Control-Allow-Origin", "*");
    // The requested method is echoed upper-cased: a request for "put" is answered "PUT".
    headers.set("Access-Control-Allow-Methods", upper(method));
    const std::string requested = canonicalHeaderList(req.header("Access-Control-Request-Headers"));
    // An empty or entirely discarded header list sets no Allow-Headers at all, rather than an
    // empty one.
    if (!requested.empty()) headers.set("Access-Control-Allow-Headers", requested);
    headers.set("Access-Control-Max-Age", "300");
  }
  // The request is never handed to the next handler.
  res.setStatus(200);
}

void markActualRequest(const Request& req, Response& res) {
  // Vary: Origin is added even when the request has no Origin, so a cached answer without the
  // allow header is never reused for a cross-origin caller.
  res.headers().add("Vary", "Origin");
  if (!req.header("Origin").empty() && isMethodAllowed(req.method())) {
    res.headers().set("Access-Control-Allow-Origin", "*");
  }
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char toLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

// Builds one name at a time and flushes it at each space or comma. Only '-' makes the next letter
// upper-case; every other letter is lower-cased. Trace of "content-type, x-FOO": 'c' becomes 'C',
// and after '-' the 't' becomes 'T'. The ',' flushes "Content-Type". The following ' ' finds the
// name empty and adds nothing. Then "x-FOO" becomes "X-Foo", giving "Content-Type, X-Foo".
std::string canonicalHeaderList(std::string_view list) {
  std::string out;
  std::string name;
  bool upperNext = true;
  // Returns early on an empty name, so doubled separators such as ", ," never add an empty entry
  // or an extra ", ".
  auto flush = [&] {
    if (name.empty()) return;
    if (!out.empty()) out += ", ";
    out += name;
    name.clear();
  };
  for (const char c : list) {
    if (isLetter(c)) {
      name += upperNext ? toUpper(c) : toLower(c);
    } else if (c == '-' || c == '_' || c == '.' || (c >= '0' && c <= '9')) {
      name += c;
    }
    if (c == ' ' || c == ',') {
      flush();
      upperNext = true;
    } else {
      upperNext = c == '-';
    }
  }
  // The last name has no separator after it, so it is flushed here.
  flush();
  return out;
}

Handler CORSMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    // Returns immediately after answering a preflight, so next never runs for it.
    if (isPreflight(req)) return answerPreflight(req, res);
    markActualRequest(req, res);
    next(req, res);
  };
}

}  // namespace zarn::api
