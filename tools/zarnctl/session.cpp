#include "tools/zarnctl/session.h"

namespace zarn::ctl {
namespace {

std::string withoutTrailingSlash(std::string url) {
  if (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

Status Session::load() {
  if (loaded_) return {};
  auto path = configPath();
  if (!path) return fail(path.error());
  auto config = loadConfig(*path);
  if (!config) return fail(config.error());
  path_ = std::move(*path);
  config_ = std::move(*config);
  loaded_ = true;
  return {};
}

std::string Session::serverURL() const {
  if (!options_.server.empty()) return withoutTrailingSlash(options_.server);
  if (!config_.Server.empty()) return config_.Server;
  return kDefaultServer;
}

Result<Api> Session::api(const std::string& token) {
  const std::string url = serverURL();
  auto server = httpclient::parseServerURL(url);
  if (!server) return fail(server.error());
  return Api(url, std::move(*server), token);
}

Result<Api> Session::anonymous() {
  if (auto st = load(); !st) return fail(st.error());
  return api("");
}

Result<Api> Session::signedIn() {
  if (auto st = load(); !st) return fail(st.error());
  // The token goes only to the server that issued it.
  if (config_.Token.empty() || config_.Server != serverURL()) {
    return fail("not logged in to " + serverURL() + ": run zarnctl login LOGIN");
  }
  return api(config_.Token);
}

Status Session::remember(const std::string& token) {
  if (auto st = load(); !st) return st;
  config_.Server = serverURL();
  config_.Token = token;
  return saveConfig(path_, config_);
}

Status Session::forget() {
  if (auto st = load(); !st) return st;
  config_.Token.clear();
  return saveConfig(path_, config_);
}

}  // namespace zarn::ctl
