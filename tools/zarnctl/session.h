#pragma once

#include <string>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/config_file.h"

namespace zarn::ctl {

inline constexpr const char* kDefaultServer = "http://127.0.0.1:8080";

// The options every command takes.
struct GlobalOptions {
  std::string server;  // --server or ZARN_SERVER; empty means the one logged in to
  std::string output = "table";
  bool json() const { return output == "json"; }
};

// The server a command talks to and the session kept for it in the config file.
class Session {
 public:
  explicit Session(const GlobalOptions& options) : options_(options) {}

  // The API without credentials, for registering and logging in.
  Result<Api> anonymous();
  // The API with the session token; an error when there is no session for the server.
  Result<Api> signedIn();

  // Keeps the token for the server, in place of any earlier session.
  Status remember(const std::string& token);
  // Drops the token; the server stays the default.
  Status forget();

  const GlobalOptions& options() const { return options_; }

 private:
  Status load();
  // --server, else ZARN_SERVER, else the server of the session, else the local default.
  std::string serverURL() const;
  Result<Api> api(const std::string& token);

  const GlobalOptions& options_;
  std::string path_;
  ClientConfig config_;
  bool loaded_ = false;
};

}  // namespace zarn::ctl
