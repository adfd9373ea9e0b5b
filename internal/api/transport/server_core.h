#pragma once

#include <functional>

#include "internal/api/transport/body_budget.h"
#include "internal/api/transport/connection_registry.h"
#include "internal/api/router.h"
#include "internal/api/transport/server.h"
#include "internal/api/transport/worker_pool.h"
#include "internal/core/context.h"
#include "internal/core/cpus.h"

namespace zarn::api::transport {

// What every connection of one server shares; immutable apart from the pools, the registry and
// the body budget, which synchronise themselves.
struct ServerCore {
  ServerCore(ServerOptions opts, Router root)
      : options(std::move(opts)),
        router(std::move(root)),
        workers(options.maxWorkers),
        cpuWorkers(options.cpuWorkers != 0 ? options.cpuWorkers : usableCpus()),
        bodyBudget(options.bodyMemoryLimit) {
    auto [ctx, cancel] = Context::background().withCancel();
    requestContext = ctx;
    cancelRequests = cancel;
  }

  const ServerOptions options;
  const Router router;
  WorkerPool workers;
  WorkerPool cpuWorkers;
  // The base of every request's context; cancelled when a shutdown runs out of time.
  Context requestContext;
  std::function<void()> cancelRequests;
  ConnectionRegistry connections;
  BodyBudget bodyBudget;
};

}  // namespace zarn::api::transport
