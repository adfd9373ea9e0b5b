#pragma once

// Pieces that the resource families' handlers share.

#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/store/errors.h"
#include "internal/store/task_repo.h"
#include "internal/tasks/dispatcher.h"

namespace zarn::tasks {

// A handler made of a step that takes the repositories: step(deps, startProvisioning). `deps` is
// copied; the repositories it refers to outlive the table.
template <typename Entity>
auto step(const Deps& deps, Status (*fn)(const Deps&, const Context&, Entity&)) {
  return [deps, fn](const Context& ctx, Entity& row) { return fn(deps, ctx, row); };
}

// A task, due at once, that makes the handler for the current phase of another row run.
inline Status queueTask(const Deps& deps, const Context& ctx, std::string_view resource, const std::string& rowID) {
  auto task = store::newTask(resource, rowID, domain::PhaseCreated);
  if (!task) return fail(task.error());
  return deps.Tasks.Save(ctx, *task);
}

// Saves the twin `makeTwin()` returns for `owner` through `repo`, unless the owner has one
// already, and logs `createdMessage` with the twin's and the owner's ids.
template <typename Repo, typename Owner, typename MakeTwin>
Status ensureTwin(const Repo& repo, const Context& ctx, const Owner& owner, MakeTwin makeTwin,
                  std::string_view createdMessage) {
  auto existing = repo.FindByOwnerID(ctx, owner.ID);
  if (existing) return {};
  if (!is(existing.error(), store::ErrNotFound)) return fail(existing.error());
  auto twin = makeTwin();
  if (!twin) return fail(twin.error());
  if (auto st = repo.Save(ctx, *twin); !st) return st;
  log::defaultLogger().info(createdMessage, {{"id", twin->ID}, {"owner", owner.ID}});
  return {};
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
