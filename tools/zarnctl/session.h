#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/config_file.h"

namespace zarn::ctl {

inline constexpr const char* kDefaultServer = "http://127.0.0.1:8080";

// The one form a server is known by, "http://host:port" with the scheme and host in lower case
// and no trailing "/", from "host:port" or "http://host:port/" alike: the session is kept for,
// and its token sent to, the server in this form only.
Result<std::string> canonicalServerURL(std::string_view text);

// The options every command takes.
struct GlobalOptions {
  std::string server;  // --server or ZARN_SERVER in canonical form; empty means the one logged in to
  std::string output = "table";
  bool english = false;  // the server's messages in English: --lang, else the locale
  bool json() const { return output == "json"; }
};

// The server a command talks to and the session kept for it in the config file.
class Session {
 public:
  explicit Session(const GlobalOptions& options) : options_(options) {}

  // The API without credentials, for registering and logging in.
  Result<Api> anonymous();
  // The API with the session token; an error when there is no session for the server.
  Result<Api> signedIn(std::chrono::milliseconds timeout = kRequestTimeout);

  // Keeps the login's token for the server, in place of any earlier session.
  Status remember(const std::string& login, const std::string& token);
  // Drops the token; the server stays the default.
  Status forget();

  const GlobalOptions& options() const { return options_; }

 private:
  Status load();
  // --server, else ZARN_SERVER, else the server of the session, else the local default.
  std::string serverURL() const;
  Result<Api> api(Credentials credentials, std::chrono::milliseconds timeout);

  const GlobalOptions& options_;
  std::string path_;
  ClientConfig config_;
  bool loaded_ = false;
};

}  // namespace zarn::ctl
