#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/domain/vocabulary.h"
#include "internal/store/errors.h"
#include "internal/store/task_repo.h"
#include "internal/store/uuid.h"

// How the block-storage agent's reports of pools and of physical volumes are folded in. Both
// keep a logical row per object and, while the agent reports it, an owned row with its latest
// view; a report is the agent's whole view of its kind.
namespace zarn::service {

// A ready task that makes the handler for the row's current phase run.
inline Result<store::TaskEntity> taskFor(std::string_view resource, const std::string& rowID) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  return store::TaskEntity{*id, std::string(resource), std::string(domain::PhaseCreated), rowID, {}, {}};
}

// What differs between the kinds a report may be of.
template <typename Entity, typename Record>
struct ReportFold {
  std::string_view resource;  // the task resource of the rows
  // A logical row in this phase keeps it whatever a report says: a removal that was asked for
  // is never undone by a report made before the agent saw it.
  std::string_view heldPhase;
  void (*toOwned)(Entity& owned, const Record& report);      // every reported field
  void (*toLogical)(Entity& logical, const Record& report);  // the observed ones but the phase
};

namespace detail {

// Saves the report into its owned row and the logical row it names. True when the logical row's
// phase changed; a missing logical row only skips that part, and a failed save of it waits for
// the next report.
template <typename Repo, typename Entity, typename Record>
Result<bool> foldOne(const Context& ctx, const Repo& repo, const ReportFold<Entity, Record>& how,
                     const Record& report, Time at) {
  const std::string& ownerID = *report.OwnerID;
  auto found = repo.FindByOwnerID(ctx, ownerID);
  if (!found && !is(found.error(), store::ErrNotFound)) return fail(found.error());
  Entity owned;
  if (found) {
    owned = std::move(*found);
  } else {
    auto id = store::newUUID();
    if (!id) return fail(id.error());
    owned.ID = *id;
    owned.OwnerID = ownerID;
    owned.CreatedAt = at;
  }
  how.toOwned(owned, report);
  owned.UpdatedAt = at;
  if (auto st = repo.Save(ctx, owned); !st) return fail(st.error());

  auto logical = repo.FindByID(ctx, ownerID);
  if (!logical) return false;
  how.toLogical(*logical, report);
  const bool moved = logical->Phase != report.Status.Phase && logical->Phase != how.heldPhase;
  if (moved) logical->Phase = report.Status.Phase;
  logical->UpdatedAt = at;
  (void)repo.Save(ctx, *logical);
  return moved;
}

}  // namespace detail

// Folds one report: owned rows of objects the report leaves out are deleted, each reported
// object's owned row is created or updated and its observed state copied into its logical row.
// Records without an owner change nothing. Once the report is in, its time is saved as the
// agent's latest word, and only then are tasks queued, so that none runs against half a report:
// one for each logical row whose owned row went or whose phase changed, unless that row has an
// unfinished task already, which will look at it again on its own.
template <typename Repo, typename Entity, typename Record>
Status syncOwnedRows(const Context& ctx, const Repo& repo, const store::TaskRepo& tasks,
                     const ReportFold<Entity, Record>& how, const std::vector<Record>& reported) {
  const Time at = now();
  std::unordered_set<std::string> named;
  for (const auto& report : reported) {
    if (report.OwnerID && !report.OwnerID->empty()) named.insert(*report.OwnerID);
  }

  auto owned = repo.FindAllOwned(ctx);
  if (!owned) return fail(owned.error());
  std::vector<std::string> toLookAt;
  std::unordered_set<std::string> dropped;
  for (const auto& row : *owned) {
    const std::string& owner = *row.OwnerID;
    if (named.contains(owner) || !dropped.insert(owner).second) continue;
    if (auto st = repo.DeleteByOwnerID(ctx, owner); !st) return st;
    toLookAt.push_back(owner);
  }
  for (const auto& report : reported) {
    if (!report.OwnerID || report.OwnerID->empty()) continue;
    auto moved = detail::foldOne(ctx, repo, how, report, at);
    if (!moved) return fail(moved.error());
    if (*moved) toLookAt.push_back(*report.OwnerID);
  }

  if (auto st = repo.Agent().SaveReportTime(ctx, at); !st) return st;
  for (const auto& id : toLookAt) {
    auto task = taskFor(how.resource, id);
    if (task) (void)tasks.SaveUnlessPending(ctx, *task, domain::PhaseDone);  // ignored: the report is in
  }
  return {};
}

}  // namespace zarn::service
