#include "internal/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/config/yaml_decoder.h"

namespace zarn::config {
namespace {

Error systemError(std::string_view operation, const std::string& path, int errnum) {
  return Error(std::string(operation) + " " + path + ": " + errnoText(errnum));
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int errnum = errno;
      ::close(fd);
      return fail(systemError("read", path, errnum));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The checks run in a fixed order so that only the first problem is reported.
Result<Config> validated(Config cfg) {
  if (cfg.Dqlite.DataDir.empty()) return fail("dqlite.dataDir must be set");
  if (cfg.Server.Port < 1 || cfg.Server.Port > 65535) return fail("server.port must be in 1..65535");
  if (cfg.Server.Address.empty()) cfg.Server.Address = "0.0.0.0";
  if (cfg.Worker.PollIntervalMs <= 0) return fail("worker.pollIntervalMs must be > 0");
  if (cfg.Worker.StaleTaskSeconds <= 0) return fail("worker.staleTaskSeconds must be > 0");
  return cfg;
}

}  // namespace

Result<Config> Load(const std::string& path) {
  auto text = readFile(path);
  if (!text) return wrapped("read config", text.error());
  auto cfg = decodeConfig(*text);
  if (!cfg) return wrapped("parse config", cfg.error());
  return validated(std::move(*cfg));
}

}  // namespace zarn::config
