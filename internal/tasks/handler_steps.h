#pragma once

// Pieces that the resource families' handlers share.

#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/tasks/dispatcher.h"

namespace zarn::tasks {

// A handler made of a step that takes the repositories: step(deps, startProvisioning). `deps` is
// copied; the repositories it refers to outlive the table.
template <typename Entity>
auto step(const Deps& deps, Status (*fn)(const Deps&, const Context&, Entity&)) {
  return [deps, fn](const Context& ctx, Entity& row) { return fn(deps, ctx, row); };
}

// The agent has taken a twin up: it moves to "PROCESSING", saved through `repo`, and the log
// says so with `logMessage`.
template <typename Repo, typename Entity>
Status moveTwinToProcessing(const Repo& repo, const Context& ctx, Entity& twin, std::string_view logMessage) {
  twin.Phase = domain::PhaseProcessing;
  twin.UpdatedAt = now();
  if (auto st = repo.Save(ctx, twin); !st) return st;
  log::defaultLogger().info(logMessage, {{"id", twin.ID}});
  return {};
}

}  // namespace zarn::tasks
