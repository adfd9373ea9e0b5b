// The zarn process: start-up wiring, the wait for a stop signal, and the shutdown in its fixed order.

#include <sys/resource.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/api/attachment_handler.h"
#include "internal/api/auth_handler.h"
#include "internal/api/auth_middleware.h"
#include "internal/api/block_device_handler.h"
#include "internal/api/disk_handler.h"
#include "internal/api/event_handler.h"
#include "internal/api/new_router.h"
#include "internal/api/physical_volume_handler.h"
#include "internal/api/resources_handler.h"
#include "internal/api/storage_pool_handler.h"
#include "internal/api/transport/server.h"
#include "internal/api/vm_handler.h"
#include "internal/config/config.h"
#include "internal/core/context.h"
#include "internal/core/stop_signals.h"
#include "internal/log/logger.h"
#include "internal/service/attachment_service.h"
#include "internal/service/auth_service.h"
#include "internal/service/block_device_service.h"
#include "internal/service/disk_service.h"
#include "internal/service/event_service.h"
#include "internal/service/physical_volume_service.h"
#include "internal/service/resources_service.h"
#include "internal/service/storage_pool_service.h"
#include "internal/service/vm_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/block_device_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/event_repo.h"
#include "internal/store/migrate/runner.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/session_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/user_repo.h"
#include "internal/store/vm_repo.h"
#include "internal/tasks/dispatcher.h"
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

// The wiring of the resource families, one block per layer: a new family adds its line to each.
// Members are built in declaration order, so each may use the ones above it.
struct Repositories {
  std::shared_ptr<store::dqlite::DB> db;
  store::VMRepo vms{db};
  store::DiskRepo disks{db};
  store::AttachmentRepo attachments{db};
  store::TaskRepo tasks{db};
  store::UserRepo users{db};
  store::SessionRepo sessions{db};
  store::EventRepo events{db};
  store::StoragePoolRepo storagePools{db};
  store::PhysicalVolumeRepo physicalVolumes{db};
  store::BlockDeviceRepo blockDevices{db};
};

struct Services {
  const Repositories& repos;
  service::EventService events{repos.events};
  service::VMService vms{repos.db, repos.vms, repos.tasks, events};
  service::DiskService disks{repos.db, repos.disks, repos.storagePools, repos.tasks, events};
  service::StoragePoolService storagePools{
      repos.db, repos.storagePools, repos.physicalVolumes, repos.blockDevices, repos.disks, repos.tasks,
      events};
  service::PhysicalVolumeService physicalVolumes{repos.physicalVolumes, repos.storagePools, repos.tasks};
  service::BlockDeviceService blockDevices{repos.blockDevices};
  service::AttachmentService attachments{repos.db, repos.attachments, repos.vms, repos.disks, repos.tasks, events};
  service::ResourcesService resources{repos.vms, service::currentHost()};
  service::AuthService auth{repos.users, repos.sessions};
};

struct Endpoints {
  const Services& services;
  api::AuthHandler auth{services.auth};
  api::VMHandler vms{services.vms, services.resources};
  api::DiskHandler disks{services.disks, services.resources};
  api::AttachmentHandler attachments{services.attachments};
  api::ResourcesHandler resources{services.resources};
  api::EventHandler events{services.events};
  api::StoragePoolHandler storagePools{services.storagePools, services.physicalVolumes};
  api::PhysicalVolumeHandler physicalVolumes{services.physicalVolumes};
  api::BlockDeviceHandler blockDevices{services.blockDevices};

  // The router mounts them in this order.
  std::vector<api::Mounter*> all() {
    return {&auth,   &vms,          &disks,           &attachments, &resources,
            &events, &storagePools, &physicalVolumes, &blockDevices};
  }
};

// Every open connection holds a descriptor. The soft limit a login starts with (1,024) would stop
// the accepts long before memory or the hard limit ran short, and idle clients could then keep
// everyone else waiting for the header deadline.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string listenAddress(const config::ServerConfig& server) {
  return server.Address + ":" + std::to_string(server.Port);
}

}  // namespace

int main() {
  static const log::Logger logger;
  log::setDefault(logger);
  logger.info("zarn starting", {{"runtime", kRuntimeVersion}});
  raiseOpenFileLimit();

  auto cfg = config::Load("config.yaml");
  if (!cfg) startupFailed(logger, "config load failed", cfg.error());
  for (const auto& key : cfg->UnknownKeys) logger.warn("unknown configuration key ignored", {{"key", key}});

  auto [stopCtx, cancelStop] = Context::background().withCancel();
  StopSignals signals(cancelStop);

  auto node = store::dqlite::Start(stopCtx, store::dqlite::NodeOptions{.DataDir = cfg->Dqlite.DataDir});
  if (!node) startupFailed(logger, "dqlite start failed", node.error());

  store::migrate::Runner migrations(node->db(), store::migrate::migrationsDir(), logger);
  if (auto st = migrations.Up(stopCtx); !st) startupFailed(logger, "migrations failed", st.error());

  const Repositories repos{node->db()};
  const Services services{repos};
  bootstrapAdmin(logger, stopCtx, services.auth, cfg->Auth.BootstrapAdmin);
  if (cfg->Auth.ServiceToken.empty()) {
    logger.warn(
        "auth.serviceToken is empty — compute/blockstorage polling endpoints will reject all callers");
  }

  const auto dispatcher = tasks::NewDispatcher(
      {repos.vms, repos.disks, repos.attachments, repos.tasks, repos.storagePools, repos.physicalVolumes});
  const tasks::Worker worker(repos.tasks, dispatcher, std::chrono::milliseconds(cfg->Worker.PollIntervalMs),
                             cfg->Worker.StaleTaskSeconds);

  Endpoints endpoints{services};
  api::Router router = api::NewRouter(api::AuthMiddleware(cfg->Auth.ServiceToken, services.auth), endpoints.all());

  const std::string addr = listenAddress(cfg->Server);
  api::transport::Server server(api::transport::ServerOptions{.address = addr}, router);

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
