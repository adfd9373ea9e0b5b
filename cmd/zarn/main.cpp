// The zarn process: start-up wiring, the wait for a stop signal, and the shutdown in its fixed order.

#include <sys/resource.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/api/console_handler.h"
#include "internal/api/transport/server.h"
#include "internal/app/wiring.h"
#include "internal/config/config.h"
#include "internal/core/context.h"
#include "internal/core/stop_signals.h"
#include "internal/log/logger.h"
#include "internal/metrics/metrics.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/migrate/runner.h"
#include "internal/tasks/change_retention.h"
#include "internal/tasks/dispatcher.h"
#include "internal/tasks/queue_gauges.h"
#include "internal/tasks/worker.h"

namespace {

using namespace zarn;
using namespace std::chrono_literals;

constexpr const char* kRuntimeVersion = "gcc-" __VERSION__;

// A start-up failure: one ERROR line and exit status 1, with nothing that was started closed.
[[noreturn]] void startupFailed(const log::Logger& log, std::string_view msg, const Error& err) {
  log.error(msg, {{"err", err}});
  std::_Exit(1);
}

// Creates the configured administrator when the database has none.
void bootstrapAdmin(const log::Logger& log, const Context& ctx, const service::AuthService& auth,
                    const config::BootstrapAdminConfig& admin) {
  if (admin.Login.empty() || admin.Password.empty()) {
    log.warn("bootstrap admin not configured — no admin will be created automatically");
    return;
  }
  if (auto st = auth.EnsureAdmin(ctx, admin.Login, admin.Password); !st) {
    startupFailed(log, "bootstrap admin failed", st.error());
  }
}

// The gauges a scrape reads from where their state lives.
void readAtScrape(metrics::Metrics& metrics, store::dqlite::DB& db, const store::TaskRepo& tasks,
                  const api::transport::Server& server) {
  metrics.readAtScrape(tasks::queueGauges(tasks));
  metrics.readAtScrape([&db, &server]() -> std::vector<metrics::Reading> {
    return {{"zarn_db_write_lane_queue_length", "Writers queued for the database's write lane.",
             double(db.writersWaiting())},
            {"zarn_http_open_connections", "Client connections open now.", double(server.openConnections())}};
  });
}

void timeStatements(metrics::StatementMetrics& statements, store::dqlite::DB& db) {
  db.observeStatements([&statements](store::dqlite::StatementKind kind, std::chrono::nanoseconds took) {
    kind == store::dqlite::StatementKind::Write ? statements.write(took) : statements.read(took);
  });
}

// Every open connection holds a descriptor. The soft limit a login starts with (1,024) would stop
// the accepts long before memory or the hard limit ran short, and idle clients could then keep
// everyone else waiting for the header deadline.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

api::ChangeStreamOptions changeStreamOptions(const config::ChangesConfig& changes,
                                             metrics::ChangeMetrics& metrics) {
  return {.perUser = std::size_t(changes.StreamsPerUser),
          .total = std::size_t(changes.MaxStreams),
          .metrics = &metrics};
}

// The web console's files. Without them zarn serves the API alone and /ui/ answers 404.
api::ConsoleFiles consoleFiles(const log::Logger& log) {
  const std::string dir = api::consoleDir();
  auto files = api::ConsoleFiles::load(dir);
  if (files) return std::move(*files);
  log.warn("web console not served: its files are missing", {{"dir", dir}, {"err", files.error()}});
  return {};
}

std::string listenAddress(const config::ServerConfig& server) {
  return server.Address + ":" + std::to_string(server.Port);
}

}  // namespace

int main() {
  static log::Logger logger;
  log::setDefault(logger);
  logger.info("zarn starting", {{"runtime", kRuntimeVersion}});
  raiseOpenFileLimit();

  auto cfg = config::Load("config.yaml");
  if (!cfg) startupFailed(logger, "config load failed", cfg.error());
  logger.setLevel(cfg->Log.Level);
  metrics::Metrics metrics;
  for (const auto& key : cfg->UnknownKeys) logger.warn("unknown configuration key ignored", {{"key", key}});

  auto [stopCtx, cancelStop] = Context::background().withCancel();
  StopSignals signals(cancelStop);

  auto node = store::dqlite::Start(stopCtx, store::dqlite::NodeOptions{.DataDir = cfg->Dqlite.DataDir});
  if (!node) startupFailed(logger, "dqlite start failed", node.error());
  timeStatements(metrics.statements(), *node->db());

  store::migrate::Runner migrations(node->db(), store::migrate::migrationsDir(), logger);
  if (auto st = migrations.Up(stopCtx); !st) startupFailed(logger, "migrations failed", st.error());

  const app::Repositories repos{node->db()};
  const service::ProjectLimits limits{.VMs = cfg->Limits.VMsPerProject,
                                      .Disks = cfg->Limits.DisksPerProject,
                                      .Attachments = cfg->Limits.AttachmentsPerProject};
  const app::Services services{repos, limits};
  bootstrapAdmin(logger, stopCtx, services.auth, cfg->Auth.BootstrapAdmin);
  if (cfg->Auth.ServiceToken.empty()) {
    logger.warn(
        "auth.serviceToken is empty — compute/blockstorage polling endpoints will reject all callers");
  }

  const auto dispatcher =
      tasks::NewDispatcher({repos.vms, repos.disks, repos.attachments, repos.tasks, repos.storagePools,
                            repos.physicalVolumes, repos.events, repos.db},
                           &metrics.tasks());
  const tasks::ChangeRetention retention(repos.changes, std::chrono::hours(cfg->Changes.RetentionHours),
                                         cfg->Changes.MaxRows);
  const tasks::Worker worker(repos.tasks, dispatcher, std::chrono::milliseconds(cfg->Worker.PollIntervalMs),
                             cfg->Worker.StaleTaskSeconds, &metrics.tasks(), &retention);

  app::Endpoints endpoints{services, changeStreamOptions(cfg->Changes, metrics.changes()),
                           api::ConsoleHandler(consoleFiles(logger))};
  api::Router router = app::newApiRouter(endpoints, cfg->Auth.ServiceToken, &metrics);
  // Every commit of this process wakes the change feed's reader; before any thread writes.
  node->db()->observeCommits([&feed = endpoints.changeFeed] { feed.Notify(); });

  const std::string addr = listenAddress(cfg->Server);
  api::transport::Server server(api::transport::ServerOptions{.address = addr}, router);
  readAtScrape(metrics, *node->db(), repos.tasks, server);

  std::thread workerThread([&worker, stopCtx] { worker.Run(stopCtx); });
  logger.info(
      "zarn ready",
      {{"addr", addr}, {"poll", cfg->Worker.PollIntervalMs}, {"stale", cfg->Worker.StaleTaskSeconds}});

  // The wait ends on a stop signal or when the server stops serving on its own.
  auto [waitCtx, wake] = stopCtx.withCancel();
  std::mutex failureMu;
  std::optional<Error> serverFailure;
  std::thread serverThread([&, wake = wake] {
    if (auto st = server.serve(); !st && !is(st.error(), api::transport::ErrServerClosed)) {
      std::lock_guard lock(failureMu);
      serverFailure = st.error();
    }
    wake();
  });
  waitCtx.wait();

  std::unique_lock failureLock(failureMu);
  std::optional<Error> failure = serverFailure;
  failureLock.unlock();
  if (failure) {
    logger.error("http server failed", {{"err", *failure}});
  } else {
    logger.info("zarn shutting down (signal)");
  }
  if (auto st = server.shutdown(10s); !st) logger.error("http shutdown failed", {{"err", st.error()}});
  serverThread.join();
  // Its streams are closed: nothing reads the feed for them any more.
  endpoints.changeFeed.Stop();

  cancelStop();
  signals.release();
  workerThread.join();
  logger.info("zarn stopped");
  if (auto st = node->Close(Context::background().withTimeout(5s)); !st) {
    logger.error("dqlite close failed", {{"err", st.error()}});
  }
  // A server that could not serve is a failure a supervisor must see.
  return failure ? 1 : 0;
}
