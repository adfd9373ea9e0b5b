#pragma once

// Folding an agent's report into the rows. Two shapes of family report back:
// - VMs and attachments: the agent names its twins by id, and each reported twin names its
//   owner (requeueUnnamed, foldReport);
// - pools and physical volumes: the block-storage agent keeps a logical row per object and,
//   while it reports the object, an owned row with its latest view; a report is its whole view
//   of its kind (ReportFold, syncOwnedRows).

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

// Queues a task for every user row that the agent's report does not name (through the reported
// twins' owners): that is how deletions finish and lost twins are made anew. A row that still has
// a task waiting gets no second one (TaskQueue::queueUnlessPending).
template <typename UserRow, typename Reported>
Status requeueUnnamed(const Context& ctx, const TaskQueue& tasks, std::string_view resource,
                      const std::vector<UserRow>& users, const std::vector<Reported>& reported) {
  std::unordered_set<std::string> named;
  for (const auto& record : reported) {
    if (record.OwnerID) named.insert(*record.OwnerID);
  }
  for (const auto& user : users) {
    if (named.contains(user.ID)) continue;
    if (auto st = tasks.queueUnlessPending(ctx, resource, user.ID); !st) return st;
  }
  return {};
}

// Folds one agent report into the twins. Each record whose Status.ID names a twin gets the
// reported state through `apply(twin, record)`, which tells whether the twin changed; the twin is
// saved with a new update time, and a changed twin gets a task under `twinResource` so that the
// handler of its new phase runs. A twin whose save or task fails is only left out of the result
// (a failed task leaves the twin updated), and so is one a handler deleted since `twins` was
// read: the save never brings it back. Returns the saved twins through `convert`.
template <typename Twin, typename Record, typename Repo, typename Apply, typename Convert>
std::vector<Record> foldReport(const Context& ctx, const Repo& repo, const TaskQueue& tasks,
                               std::string_view twinResource, std::vector<Twin>& twins,
                               const std::vector<Record>& reported, Apply apply, Convert convert) {
  std::unordered_map<std::string, Twin*> byID;
  for (auto& twin : twins) byID.emplace(twin.ID, &twin);
  std::vector<Record> updated;
  for (const auto& record : reported) {
    auto found = byID.find(record.Status.ID);
    if (found == byID.end()) continue;
    Twin& twin = *found->second;
    const bool changed = apply(twin, record);
    twin.UpdatedAt = now();
    if (auto saved = repo.Update(ctx, twin); !saved || !*saved) continue;
    if (changed && !tasks.queue(ctx, twinResource, twin.ID)) continue;
    updated.push_back(convert(twin));
  }
  return updated;
}

// What differs between the kinds of the block-storage agent's whole-view reports.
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

// How often a report is folded into a logical row that users keep moving on meanwhile before it
// is left to the next report.
inline constexpr int kLogicalFoldAttempts = 3;

// Copies the report into the logical row it names. The row is written only while it keeps the
// phase it was read in: a request that moved it on between the read and the write (a reduce, a
// deletion) is never undone, nor a row deleted since brought back; the row is read again then.
// True when the row's phase changed; a missing row, a failed save or a row that keeps moving on
// waits for the next report.
template <typename Repo, typename Entity, typename Record>
bool foldIntoLogical(const Context& ctx, const Repo& repo, const ReportFold<Entity, Record>& how,
                     const Record& report, Time at) {
  for (int attempt = 0; attempt < kLogicalFoldAttempts; ++attempt) {
    auto logical = repo.FindByID(ctx, *report.OwnerID);
    if (!logical) return false;
    const std::string readPhase = logical->Phase;
    how.toLogical(*logical, report);
    const bool moved = readPhase != report.Status.Phase && readPhase != how.heldPhase;
    if (moved) logical->Phase = report.Status.Phase;
    logical->UpdatedAt = at;
    auto written = repo.UpdateInPhase(ctx, *logical, readPhase);
    if (!written) return false;
    if (*written) return moved;
  }
  return false;
}

// Saves the report into its owned row and the logical row it names (foldIntoLogical). True when
// the logical row's phase changed.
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
  return foldIntoLogical(ctx, repo, how, report, at);
}

}  // namespace detail

// Folds one whole-view report: owned rows of objects the report leaves out are deleted, each
// reported object's owned row is created or updated and its observed state copied into its
// logical row. Records without an owner change nothing. Once the report is in, its time is saved
// as the agent's latest word, and only then are tasks queued, so that none runs against half a
// report: one for each logical row whose owned row went or whose phase changed, unless that row
// has an unfinished task already (TaskQueue::queueUnlessPending).
template <typename Repo, typename Entity, typename Record>
Status syncOwnedRows(const Context& ctx, const Repo& repo, const TaskQueue& tasks,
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
    (void)tasks.queueUnlessPending(ctx, how.resource, id);  // ignored: the report is in
  }
  return {};
}

}  // namespace zarn::service
