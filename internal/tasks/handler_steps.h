#pragma once

// Pieces that the resource families' handlers share.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/event_catalogue.h"
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/errors.h"
#include "internal/store/query.h"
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
inline Status queueTask(const Deps& deps, const Context& ctx, std::string_view resource,
                        const std::string& rowID) {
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

// Hands an owner to its agent: its twin first (unless one exists), then the owner moves to
// "PROCESSING" at `at`. In this order a stop between the two steps leaves the owner in its first
// phase, and its task, claimed again once stale, takes both again; and the move never writes
// away a deletion asked for since the owner was read. `movedMessage`, when given, is logged once
// the owner moved.
template <typename Repo, typename Owner, typename MakeTwin>
Status handToAgent(const Repo& repo, const Context& ctx, Owner& owner, Time at, MakeTwin makeTwin,
                   std::string_view createdMessage, std::string_view movedMessage = {}) {
  if (auto st = ensureTwin(repo, ctx, owner, makeTwin, createdMessage); !st) return st;
  owner.Phase = domain::PhaseProcessing;
  owner.UpdatedAt = at;
  auto moved = repo.UpdateUnlessDeleted(ctx, owner);
  if (!moved) return fail(moved.error());
  if (*moved && !movedMessage.empty()) log::defaultLogger().info(movedMessage, {{"id", owner.ID}});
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

// Writes `entry` into the journal of `project` within `tx`. A failure is only logged: the change
// the entry records commits all the same.
inline void journal(const Deps& deps, const Context& ctx, store::dqlite::Tx& tx,
                    const domain::EventEntry& entry, const std::optional<std::string>& project) {
  store::EventEntity e;  // the repository gives the id and the time
  e.Kind = entry.Kind;
  e.Summary = entry.Summary;
  e.Details = entry.Details;
  e.Accent = entry.Accent;
  e.ProjectID = project;
  if (auto st = deps.Events.Insert(ctx, tx, e); !st) {
    log::defaultLogger().error("event: insert failed", {{"kind", entry.Kind}, {"err", st.error()}});
  }
}

// The agent could not carry a twin out: its owner turns "FAILED" with the agent's error, and the
// owner's project journals `entryFor(owner)` once, when the owner turns "FAILED" (a report that
// repeats the failure, or this step run again, adds none). An owner whose deletion was asked for
// is left as it is, so that the deletion runs to its end. The owner's read, its write and the
// entry are one transaction, so the entry is written exactly when the owner changes.
template <typename Repo, typename Twin, typename EntryFor>
Status failOwner(const Deps& deps, const Repo& repo, const Context& ctx, const Twin& twin,
                 const Error& noOwner, EntryFor entryFor) {
  if (!twin.OwnerID) return fail(noOwner);
  return store::inTransaction(*deps.DB, ctx, [&](store::dqlite::Tx& tx) -> Status {
    auto owner = repo.FindByID(ctx, tx, *twin.OwnerID);
    if (!owner) return fail(owner.error());
    const bool turnsFailed = owner->Phase != domain::PhaseFailed;
    if (owner->DeletedAt || (!turnsFailed && owner->ErrorMessage == twin.ErrorMessage)) return {};
    owner->Phase = domain::PhaseFailed;
    owner->ErrorMessage = twin.ErrorMessage;
    owner->UpdatedAt = now();
    auto updated = repo.UpdateUnlessDeleted(ctx, tx, *owner);
    if (!updated) return fail(updated.error());
    if (*updated && turnsFailed) journal(deps, ctx, tx, entryFor(*owner), owner->ProjectID);
    return {};
  });
}

// What a deletion waits for while `attachments` name its row: each user's attachment to be
// detached, a twin named by the attachment it stands for.
inline tl::unexpected<Error> waitForDetachments(const std::vector<store::AttachmentEntity>& attachments) {
  std::vector<std::string> ids;
  for (const auto& row : attachments) {
    const std::string& id = row.OwnerID.value_or(row.ID);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  std::string named;
  for (const auto& id : ids) named += (named.empty() ? "" : ", ") + id;
  return waitFor((ids.size() == 1 ? "attachment " : "attachments ") + named + " to be detached");
}

// Whether the block-storage agent has let go of a logical pool or volume row: it holds no owned
// copy, and either the row was never offered to the agent or a report the agent made after the
// row last changed leaves it out. An agent may build what a listing showed it before its first
// report, so a row without a copy is not yet gone once it was offered. The row's update time is
// that of the removal request or of the last report naming it, so only a later report counts.
template <typename Repo, typename Entity>
Result<bool> agentLetGo(const Context& ctx, const Repo& repo, const Entity& row) {
  // Read before the copy: a report that names the row saves the copy before its own time.
  auto lastReport = repo.Agent().LastReportTime(ctx);
  if (!lastReport) return fail(lastReport.error());
  auto owned = repo.FindByOwnerID(ctx, row.ID);
  if (owned) return false;
  if (!is(owned.error(), store::ErrNotFound)) return fail(owned.error());

  auto offered = repo.Agent().WasOffered(ctx, row.ID);
  if (!offered) return fail(offered.error());
  return !*offered || (*lastReport && **lastReport > row.UpdatedAt);
}

}  // namespace zarn::tasks
