/*
 * Keeps one command-line session: it reads the saved config once, picks the server URL and builds
 * Api clients, either anonymous or carrying the saved token. load runs lazily before every use of
 * the config, and remember and forget rewrite the file it was read from. Server addresses are put
 * in one canonical http form so that the saved server and the chosen one compare equal.
 */
#include "tools/zarnctl/session.h"

#include <cctype>

#include "internal/core/host_port.h"

namespace zarn::ctl {
namespace {

constexpr std::string_view kSchemeSeparator = "://";

std::string lowerCase(std::string_view text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

tl::unexpected<Error> notAServer(std::string_view text) {
  return fail("\"" + std::string(text) + "\" is no server address: give host:port or http://host:port");
}

}  // namespace

Result<std::string> canonicalServerURL(std::string_view text) {
  std::string_view address = text;
  if (const auto separator = text.find(kSchemeSeparator); separator != std::string_view::npos) {
    const std::string scheme = lowerCase(text.substr(0, separator));
    if (scheme == "https") return fail("zarnctl speaks plain http only: give http://host:port");
    if (scheme != "http") return notAServer(text);
    address = text.substr(separator + kSchemeSeparator.size());
  }
  if (address.ends_with('/')) address.remove_suffix(1);
  auto hostPort = splitHostPort(address);
  // An empty host, port 0 and anything splitHostPort cannot split are all refused.
  if (!hostPort || hostPort->host.empty() || hostPort->port == 0) return notAServer(text);
  const std::string host = lowerCase(hostPort->host);
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(hostPort->port);
}

Status Session::load() {
  if (loaded_) return {};
  auto path = configPath();
  if (!path) return fail(path.error());
  auto config = loadConfig(*path);
  if (!config) return fail(config.error());
  path_ = std::move(*path);
  config_ = std::move(*config);
  // A file written by hand may name its server in another form.
  if (auto server = canonicalServerURL(config_.Server)) config_.Server = std::move(*server);
  loaded_ = true;
  return {};
}

// Precedence is the --server option first, then the saved server, then kDefaultServer.
std::string Session::serverURL() const {
  if (!options_.server.empty()) return options_.server;
  if (!config_.Server.empty()) return config_.Server;
  return kDefaultServer;
}

Result<Api> Session::api(Credentials credentials, std::chrono::milliseconds timeout) {
  const std::string url = serverURL();
  auto server = httpclient::parseServerURL(url);
  if (!server) return fail(server.error());
  return Api(url, std::move(*server), std::move(credentials), timeout, options_.english);
}

Result<Api> Session::anonymous() {
  if (auto st = load(); !st) return fail(st.error());
  return api({}, kRequestTimeout);
}

Result<Api> Session::signedIn(std::chrono::milliseconds timeout) {
  if (auto st = load(); !st) return fail(st.error());
  // The token goes only to the server that issued it.
  if (config_.Token.empty() || config_.Server != serverURL()) {
    return fail("not logged in to " + serverURL() + ": run zarnctl login LOGIN");
  }
  return api({.token = config_.Token, .login = config_.Login}, timeout);
}

Status Session::remember(const std::string& login, const std::string& token) {
  if (auto st = load(); !st) return st;
  // Stores the server that issued the token, so the check in signedIn matches on later runs.
  config_.Server = serverURL();
  config_.Login = login;
  config_.Token = token;
  return saveConfig(path_, config_);
}

Status Session::forget() {
  if (auto st = load(); !st) return st;
  // The server stays saved, so a later run without --server still goes to it.
  config_.Login.clear();
  config_.Token.clear();
  return saveConfig(path_, config_);
}

}  // namespace zarn::ctl
