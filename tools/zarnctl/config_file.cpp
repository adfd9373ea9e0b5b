/*
 * Finds, reads and writes the YAML file that keeps zarnctl's server, login and session token
 * between runs. configPath picks the location from the environment. loadConfig treats a missing
 * file, or a document that is not a map, as empty settings, and treats a parse failure as an
 * error. saveConfig creates the directory, then render builds the text and replaceFile writes it
 * to a temporary file that is renamed over the path.
 */
#include "tools/zarnctl/config_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "internal/core/file.h"

namespace zarn::zarnctl {
namespace {

// The text of a setting, or "" when it is missing or empty.
std::string textOf(const YAML::Node& root, const char* key) {
  // A key that holds a list or a map gives "" just as a missing key does.
  const auto node = root[key];
  return node.IsDefined() && node.IsScalar() ? node.as<std::string>() : std::string();
}

std::string render(const ClientConfig& config) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  // Empty fields are left out entirely, so loadConfig reads them back as "".
  if (!config.Server.empty()) out << YAML::Key << "server" << YAML::Value << config.Server;
  if (!config.Login.empty()) out << YAML::Key << "login" << YAML::Value << config.Login;
  if (!config.Token.empty()) out << YAML::Key << "token" << YAML::Value << config.Token;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text, so the loop sends the rest again. A call interrupted
    // by a signal (EINTR) is retried instead of failing.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoText(errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the new file beside the old one (mkstemp creates it with mode 0600) and renames it over.
Status replaceFile(const std::string& path, std::string_view text) {
  // mkstemp replaces the six X's in place, so temp then holds the real name that rename and unlink
  // use.
  std::string temp = path + ".XXXXXX";
  FileDescriptor fd(mkstemp(temp.data()));
  if (!fd) return fail("create " + temp + ": " + errnoText(errno));
  Status written = writeAll(fd.get(), text);
  // Each step runs only if every step before it succeeded. fsync comes before rename so that the
  // file renamed into place already has its contents on disk.
  if (written && fsync(fd.get()) != 0) written = fail(errnoText(errno));
  if (written && fd.close() != 0) written = fail(errnoText(errno));
  if (written && std::rename(temp.c_str(), path.c_str()) != 0) written = fail(errnoText(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return wrapped("write " + path, written.error());
  }
  return {};
}

}  // namespace

Result<std::string> configPath() {
  // A variable set to "" falls through like an unset one. With neither variable set there is no
  // path, and the caller gets the error.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/zarn/config.yaml";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/zarn/config.yaml";
  return fail("neither XDG_CONFIG_HOME nor HOME is set: nowhere to keep the session");
}

Result<ClientConfig> loadConfig(const std::string& path) {
  auto text = readFile(path);
  // Only NotFound means "no session yet"; any other read error, such as a denied permission, is
  // passed on.
  if (!text && is(text.error(), ErrorKind::NotFound)) return ClientConfig{};
  if (!text) return fail(text.error());
  try {
    const YAML::Node root = YAML::Load(*text);
    // An empty file loads as a null node rather than a map, so it yields empty settings instead of
    // an error.
    if (!root.IsMap()) return ClientConfig{};
    return ClientConfig{
        .Server = textOf(root, "server"), .Login = textOf(root, "login"), .Token = textOf(root, "token")};
  } catch (const YAML::Exception& e) {
    return fail("read " + path + ": " + e.what());
  }
}

Status saveConfig(const std::string& path, const ClientConfig& config) {
  std::error_code ec;
  const auto dir = std::filesystem::path(path).parent_path();
  // create_directories reports no error when the directory already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("create " + dir.string() + ": " + ec.message());
  return replaceFile(path, render(config));
}

}  // namespace zarn::zarnctl
