#pragma once

#include <string>

#include "internal/core/error.h"

namespace zarn::zarnctl {

// What zarnctl keeps between runs: the server it logged in to, the login and the session token
// it got.
struct ClientConfig {
  std::string Server;
  std::string Login;
  std::string Token;
};

// $XDG_CONFIG_HOME/zarn/config.yaml, or ~/.config/zarn/config.yaml without XDG_CONFIG_HOME.
Result<std::string> configPath();

// The file's settings; a file that does not exist yet holds none.
Result<ClientConfig> loadConfig(const std::string& path);

// Replaces the file in one step (a new file renamed over the old one) with mode 0600, so that a
// reader never sees half of it and no other account reads the token.
Status saveConfig(const std::string& path, const ClientConfig& config);

}  // namespace zarn::zarnctl
