// The zarn process: start-up wiring, the wait for a stop signal, and the shutdown in its fixed order.

#include <cstdlib>
#include <string>

#include "internal/config/config.h"
#include "internal/core/context.h"
#include "internal/core/stop_signals.h"
#include "internal/log/logger.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/migrate/runner.h"

namespace {

using namespace zarn;
using namespace std::chrono_literals;

constexpr const char* kRuntimeVersion = "gcc-" __VERSION__;

// A start-up failure: one ERROR line and exit status 1, with nothing that was started closed.
[[noreturn]] void startupFailed(const log::Logger& log, std::string_view msg, const Error& err) {
  log.error(msg, {{"err", err}});
  std::_Exit(1);
}

std::string listenAddress(const config::ServerConfig& server) {
  return server.Address + ":" + std::to_string(server.Port);
}

}  // namespace

int main() {
  static const log::Logger logger;
  log::setDefault(logger);
  logger.info("zarn starting", {{"runtime", kRuntimeVersion}});

  auto cfg = config::Load("config.yaml");
  if (!cfg) startupFailed(logger, "config load failed", cfg.error());

  auto [stopCtx, cancelStop] = Context::background().withCancel();
  StopSignals signals(cancelStop);

  auto node = store::dqlite::Start(stopCtx, cfg->Dqlite);
  if (!node) startupFailed(logger, "dqlite start failed", node.error());

  store::migrate::Runner migrations(node->db(), store::migrate::migrationsDir(), logger);
  if (auto st = migrations.Up(stopCtx); !st) startupFailed(logger, "migrations failed", st.error());

  const std::string addr = listenAddress(cfg->Server);
  logger.info("zarn ready",
              {{"addr", addr}, {"poll", cfg->Worker.PollIntervalMs}, {"stale", cfg->Worker.StaleTaskSeconds}});

  stopCtx.wait();
  logger.info("zarn shutting down (signal)");

  cancelStop();
  signals.release();
  logger.info("zarn stopped");
  if (auto st = node->Close(Context::background().withTimeout(5s)); !st) {
    logger.error("dqlite close failed", {{"err", st.error()}});
  }
  return 0;
}
