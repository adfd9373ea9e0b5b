#pragma once

// Folding an agent's report into the rows. A report costs what it changes: it is compared in
// memory with what is stored, read narrowly, and only the rows it changes are written, together
// with the tasks they queue (ReportWrites). Two shapes of family report back:
// - VMs, attachments and disks: the agent names its twins, and the report is compared with each
//   twin's reported columns only (TwinFold, changedTwins, foldTwinReport);
// - pools and physical volumes: the block-storage agent keeps a logical row per object and,
//   while it reports the object, an owned row with its latest view; a report is its whole view
//   of its kind (ReportFold, syncOwnedRows).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/report_writes.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

// Of the user rows a report leaves unnamed, those that still need a task. Only a row that a
// handler can move on is looked at again: one in "CREATED" or "PROCESSING" or with its deletion
// asked for (`unnamed` holds only those; the caller reads them narrowly). That is how deletions
// finish and lost twins are made anew; a "DONE" or "FAILED" row whose twin the agent no longer
// reports has nothing a task could do. A row that still has an unfinished task gets no second one.
inline Result<std::vector<std::string>> rowsToRevisit(const Context& ctx, const ReportWrites& writes,
                                                      std::string_view resource,
                                                      std::vector<std::string> unnamed) {
  auto waiting = writes.unfinished(ctx, resource, unnamed);
  if (!waiting) return fail(waiting.error());
  std::erase_if(unnamed, [&](const std::string& id) { return waiting->contains(id); });
  return unnamed;
}

// A task for each row to revisit, each only if the row still has no unfinished task when the
// report commits.
inline void revisitSteps(std::vector<ReportWrites::Step>& steps, const Context& ctx,
                         const ReportWrites& writes, std::string_view resource,
                         const std::vector<std::string>& rowIDs) {
  for (const auto& id : rowIDs) {
    steps.push_back([&ctx, &writes, resource, &id](store::dqlite::Tx& tx) {
      return writes.queueUnlessPending(ctx, tx, resource, id);
    });
  }
}

// How a family folds its agent's reports into its twins. What a report can change of a twin is
// the family's reported state (store::VMReportedState, …, read and written alone) and `apply`,
// which sets from a report what the agent says; a twin is written only where that changes it.
template <typename State, typename Record>
struct TwinFold {
  std::string_view userResource;  // the kind, and the task resource, of the users' rows
  std::string_view twinResource;  // the same of the twins
  void (*apply)(State& twin, const Record& report);
  // Whether a change needs the twin's handler to run (a task under twinResource).
  bool (*movesOn)(const State& stored, const State& next);
};

// A twin whose stored state a report changes.
template <typename State>
struct TwinChange {
  const State* stored;
  State next;
  bool movesOn = false;
};

// The twins that `reported` changes, in the order the report first names them. `twins` finds a
// twin by the key a record names it with (`keyOf(record)`); records that name none are left out.
// Of several records naming one twin, the last one counts.
template <typename State, typename Record, typename KeyOf>
std::vector<TwinChange<State>> changedTwins(const std::unordered_map<std::string, const State*>& twins,
                                            const std::vector<Record>& reported, KeyOf keyOf,
                                            const TwinFold<State, Record>& how) {
  std::vector<TwinChange<State>> changes;
  std::unordered_map<const State*, size_t> slot;
  for (const auto& record : reported) {
    auto found = twins.find(keyOf(record));
    if (found == twins.end()) continue;
    auto [at, fresh] = slot.try_emplace(found->second, changes.size());
    if (fresh) changes.push_back({found->second, *found->second});
    how.apply(changes[at->second].next, record);
  }
  std::erase_if(changes, [](const auto& change) { return change.next == *change.stored; });
  for (auto& change : changes) change.movesOn = how.movesOn(*change.stored, change.next);
  return changes;
}

// Each change written within the report's transaction, with the twin's task when it moves on.
// A twin is written only while it is still in the phase it was read in: a twin that a handler
// moved on or deleted since keeps what the handler left, and the next report is compared with
// that. `written` collects the ids of the twins written.
template <typename Repo, typename State>
void changeSteps(std::vector<ReportWrites::Step>& steps, const Context& ctx, const ReportWrites& writes,
                 const Repo& repo, std::string_view twinResource,
                 const std::vector<TwinChange<State>>& changes, Time at, std::vector<std::string>& written) {
  for (const auto& change : changes) {
    steps.push_back([&, twinResource, at](store::dqlite::Tx& tx) -> Status {
      auto updated = repo.UpdateReportedState(ctx, tx, change.next, at, change.stored->Phase);
      if (!updated) return fail(updated.error());
      if (!*updated) return {};
      written.push_back(change.next.ID);
      if (!change.movesOn) return {};
      return writes.queue(ctx, tx, twinResource, change.next.ID);
    });
  }
}

// The twins of `ids` as records, in that order; twins gone since are left out.
template <typename Record, typename Repo, typename Entity>
Result<std::vector<Record>> updatedTwins(const Context& ctx, const Repo& repo,
                                         const std::vector<std::string>& ids,
                                         Record (*convert)(const Entity&)) {
  auto rows = repo.FindByIDs(ctx, ids);
  if (!rows) return fail(rows.error());
  std::unordered_map<std::string, size_t> order;
  for (size_t i = 0; i < ids.size(); ++i) order.emplace(ids[i], i);
  std::sort(rows->begin(), rows->end(),
            [&](const Entity& a, const Entity& b) { return order[a.ID] < order[b.ID]; });
  std::vector<Record> records;
  records.reserve(rows->size());
  for (const auto& row : *rows) records.push_back(convert(row));
  return records;
}

// Folds one report of twins that the agent names by id and that name their user row in OwnerID
// (VMs, attachments): a task for each user row the report leaves unnamed that a handler can move
// on (rowsToRevisit), and each changed twin written with its task when it moves on, all in one
// transaction. Returns the ids of the twins written, in report order.
template <typename Repo, typename State, typename Record>
Result<std::vector<std::string>> foldTwinReport(const Context& ctx, const Repo& repo,
                                                const ReportWrites& writes,
                                                const TwinFold<State, Record>& how,
                                                const std::vector<Record>& reported) {
  const Time at = now();
  auto unsettled =
      repo.FindIDsInPhasesOrDeleted(ctx, how.userResource, domain::PhaseCreated, domain::PhaseProcessing);
  if (!unsettled) return fail(unsettled.error());
  std::unordered_set<std::string> named;
  for (const auto& record : reported) {
    if (record.OwnerID) named.insert(*record.OwnerID);
  }
  std::erase_if(*unsettled, [&](const std::string& id) { return named.contains(id); });
  auto revisit = rowsToRevisit(ctx, writes, how.userResource, std::move(*unsettled));
  if (!revisit) return fail(revisit.error());

  auto twins = repo.FindReportedStates(ctx, how.twinResource);
  if (!twins) return fail(twins.error());
  std::unordered_map<std::string, const State*> byID;
  for (const auto& twin : *twins) byID.emplace(twin.ID, &twin);
  const auto changes = changedTwins(
      byID, reported, [](const Record& r) { return r.Status.ID; }, how);

  std::vector<ReportWrites::Step> steps;
  std::vector<std::string> written;
  revisitSteps(steps, ctx, writes, how.userResource, *revisit);
  changeSteps(steps, ctx, writes, repo, how.twinResource, changes, at, written);
  if (auto st = writes.commit(ctx, steps); !st) return fail(st.error());
  return written;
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

// Equal but for the update time: a report that would change only that changes nothing.
template <typename Entity>
bool sameButUpdateTime(const Entity& a, Entity b) {
  b.UpdatedAt = a.UpdatedAt;
  return a == b;
}

// The reports of one object, in report order.
template <typename Record>
struct OwnerReports {
  std::string ownerID;
  std::vector<const Record*> reports;
};

// The reports that name an owner, grouped by it in the order the owners first appear.
template <typename Record>
std::vector<OwnerReports<Record>> byOwner(const std::vector<Record>& reported) {
  std::vector<OwnerReports<Record>> groups;
  std::unordered_map<std::string, size_t> slot;
  for (const auto& report : reported) {
    if (!report.OwnerID || report.OwnerID->empty()) continue;
    auto [at, fresh] = slot.try_emplace(*report.OwnerID, groups.size());
    if (fresh) groups.push_back({*report.OwnerID, {}});
    groups[at->second].reports.push_back(&report);
  }
  return groups;
}

// The logical row as the reports leave it: their observed state copied in, and their phase unless
// the row is held in its own. Nothing when that changes nothing.
template <typename Entity, typename Record>
std::optional<Entity> foldedLogical(const ReportFold<Entity, Record>& how, const Entity& read,
                                    const std::vector<const Record*>& reports, Time at) {
  Entity next = read;
  for (const Record* report : reports) {
    how.toLogical(next, *report);
    if (read.Phase != how.heldPhase) next.Phase = report->Status.Phase;
  }
  if (sameButUpdateTime(read, next)) return std::nullopt;
  next.UpdatedAt = at;
  return next;
}

// The owned row as the reports leave it, made anew for an object without one. Nothing when that
// changes nothing.
template <typename Entity, typename Record>
Result<std::optional<Entity>> foldedOwned(const ReportFold<Entity, Record>& how, const Entity* stored,
                                          const OwnerReports<Record>& object, Time at) {
  Entity next;
  if (stored) {
    next = *stored;
  } else {
    auto id = store::newUUID();
    if (!id) return fail(id.error());
    next.ID = *id;
    next.OwnerID = object.ownerID;
    next.CreatedAt = at;
  }
  for (const Record* report : object.reports) how.toOwned(next, *report);
  if (stored && sameButUpdateTime(*stored, next)) return std::optional<Entity>();
  next.UpdatedAt = at;
  return std::optional<Entity>(std::move(next));
}

// Writes the reports into the logical row they name, within the report's transaction. The row
// is written only while it keeps the phase it was read in: a request that moved it on between the
// read and the write (a reduce, a deletion) is never undone, nor a row deleted since brought back;
// the row is read again then. True when the row's phase changed.
template <typename Repo, typename Entity, typename Record>
Result<bool> writeLogical(const Context& ctx, store::dqlite::Tx& tx, const Repo& repo,
                          const ReportFold<Entity, Record>& how, Entity read,
                          const std::vector<const Record*>& reports, Time at) {
  for (int attempt = 0; attempt < kLogicalFoldAttempts; ++attempt) {
    auto next = foldedLogical(how, read, reports, at);
    if (!next) return false;
    auto written = repo.UpdateInPhase(ctx, tx, *next, read.Phase);
    if (!written) return fail(written.error());
    if (*written) return next->Phase != read.Phase;
    auto again = repo.FindByID(ctx, tx, read.ID);
    if (!again) return is(again.error(), store::ErrNotFound) ? Result<bool>(false) : fail(again.error());
    read = std::move(*again);
  }
  return false;
}

// Whether this report's time must be saved as the agent's latest word. That time serves only
// agentLetGo: a logical row with no owned copy is let go once a report that arrived after the row
// last changed (its update time) has been saved. A row the report names keeps (or gets) an owned
// copy, so it cannot be let go now, whatever the time. A row it leaves out whose update time is
// before the saved time is let go already by the saved one. So the time matters only when some
// row the report leaves out changed at or after the saved time (or none is saved yet): then it
// is saved, and that row can go; otherwise nothing is written, and an idle agent's reports write
// nothing at all. A row changed after this report arrived is caught by the next report, as the
// saved time stays before its update time until then. A row the report writes names the report
// itself, which leaves it only with its owned copy; the first later report that leaves it out
// sees its update time at or after the saved one, and saves its own time.
template <typename Entity>
bool reportTimeMatters(const std::vector<Entity>& logical, const std::unordered_set<std::string>& named,
                       const std::optional<Time>& saved) {
  return std::any_of(logical.begin(), logical.end(), [&](const Entity& row) {
    return !named.contains(row.ID) && (!saved || row.UpdatedAt >= *saved);
  });
}

}  // namespace detail

// Folds one whole-view report: owned rows of objects the report leaves out are deleted, each
// reported object's owned row is created or updated and its observed state copied into its
// logical row, each only where the report changes it. Records without an owner change nothing.
// Then a task for each logical row whose owned row went or whose phase changed, unless that row
// has an unfinished task already, and, where it can matter (detail::reportTimeMatters), the
// report's time as the agent's latest word: all in one transaction, so that no task runs against
// half a report. A report that changes nothing writes nothing.
template <typename Repo, typename Entity, typename Record>
Status syncOwnedRows(const Context& ctx, const Repo& repo, const ReportWrites& writes,
                     const ReportFold<Entity, Record>& how, const std::vector<Record>& reported) {
  const Time at = now();
  const auto objects = detail::byOwner(reported);
  std::unordered_set<std::string> named;
  for (const auto& object : objects) named.insert(object.ownerID);

  auto owned = repo.FindAllOwned(ctx);
  if (!owned) return fail(owned.error());
  auto logical = repo.FindAllLogical(ctx);
  if (!logical) return fail(logical.error());
  auto saved = repo.Agent().LastReportTime(ctx);
  if (!saved) return fail(saved.error());

  std::vector<ReportWrites::Step> steps;
  std::vector<std::string> toLookAt;
  std::unordered_map<std::string, const Entity*> ownedBy;
  for (const auto& row : *owned) {
    const std::string& owner = *row.OwnerID;
    if (named.contains(owner)) {
      ownedBy.try_emplace(owner, &row);  // the first, as a lookup by owner finds it
    } else if (std::find(toLookAt.begin(), toLookAt.end(), owner) == toLookAt.end()) {
      toLookAt.push_back(owner);
      steps.push_back([&, owner](store::dqlite::Tx& tx) { return repo.DeleteByOwnerID(ctx, tx, owner); });
    }
  }
  std::unordered_map<std::string, const Entity*> logicalByID;
  for (const auto& row : *logical) logicalByID.emplace(row.ID, &row);
  for (const auto& object : objects) {
    auto stored = ownedBy.find(object.ownerID);
    auto next = detail::foldedOwned(how, stored == ownedBy.end() ? nullptr : stored->second, object, at);
    if (!next) return fail(next.error());
    if (*next) steps.push_back([&, row = **next](store::dqlite::Tx& tx) { return repo.Save(ctx, tx, row); });

    auto read = logicalByID.find(object.ownerID);
    if (read == logicalByID.end() || !detail::foldedLogical(how, *read->second, object.reports, at)) continue;
    steps.push_back([&, row = *read->second](store::dqlite::Tx& tx) -> Status {
      auto moved = detail::writeLogical(ctx, tx, repo, how, row, object.reports, at);
      if (!moved) return fail(moved.error());
      if (*moved) toLookAt.push_back(object.ownerID);
      return {};
    });
  }
  if (detail::reportTimeMatters(*logical, named, *saved)) {
    steps.push_back([&](store::dqlite::Tx& tx) { return repo.Agent().SaveReportTime(ctx, tx, at); });
  }
  if (steps.empty()) return {};
  steps.push_back([&](store::dqlite::Tx& tx) -> Status {
    for (const auto& id : toLookAt) {
      if (auto st = writes.queueUnlessPending(ctx, tx, how.resource, id); !st) return st;
    }
    return {};
  });
  return writes.commit(ctx, steps);
}

}  // namespace zarn::service
