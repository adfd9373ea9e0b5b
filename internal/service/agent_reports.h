#pragma once

// Folding an agent's report into the rows. A report costs what it changes: it is compared in
// memory with what is stored, read narrowly, and only the rows it changes are written, together
// with the tasks they queue (ReportWrites). Every family folds its reports the same way
// (foldReport); its ReportFold says how a record names a twin and a user row, what a record
// changes of a twin, and what becomes of a twin the report leaves out:
// - VMs and attachments: the compute agent names a twin by its id and the user row by the twin's
//   owner (twinsByID);
// - disks: the block-storage agent names the twin and the user's disk by the disk's name;
// - pools and physical volumes: the block-storage agent keeps a logical row per object and, while
//   it reports the object, an owned copy with its latest view; a record names both by the
//   logical row's id, and a report is the agent's whole view of its kind (ownedCopies).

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

// What becomes of a twin that a report leaves out.
enum class LeftOut {
  // It stays: its user row, which the report leaves unnamed too, is looked at again
  // (rowsToRevisit), and its handler tells what the agent's silence means.
  Stays,
  // A twin in "DELETING" has been removed by the agent: it goes, and its user row gets a task at
  // once, since the row's deletion waits for it.
  GoesIfDeleting,
  // The report is the agent's whole view: every twin it leaves out goes, and its user row gets a
  // task unless it has one pending, as does a user row whose phase the report changes.
  Goes,
};

// A user row that a handler can still move on, and the key by which its agent names it.
struct UnsettledRow {
  std::string id;
  std::string key;
};

namespace detail {
template <typename Repo, typename Twin, typename Record>
class Folding;
}

// How a family's reports fold into its rows. `Twin` is what a report can change of a twin (the
// family's reported state, store::VMReportedState and its kin, read and written alone; for an
// owned copy the whole row) and `Record` what the agent reports.
template <typename Repo, typename Twin, typename Record>
struct ReportFold {
  std::string_view userResource;    // the kind, and the task resource, of the user rows
  std::string_view twinResource{};  // the same of the twins; empty when they have no handler
  // The key by which a record names its twin (none: it names none), and a stored twin's key.
  std::optional<std::string_view> (*twinNamed)(const Record&);
  std::string_view (*twinKey)(const Twin&);
  // The key by which a record names its user row.
  std::optional<std::string_view> (*userNamed)(const Record&);
  // Sets on a twin what a record says; of several records naming one twin, the last one counts.
  void (*apply)(Twin& twin, const Record& report);
  // Whether a change needs the twin's handler to run (a task under twinResource); none: never.
  bool (*movesOn)(const Twin& stored, const Twin& next) = nullptr;

  // The stored twins of `twinResource`.
  Result<std::vector<Twin>> (*twins)(const Repo&, const Context&, std::string_view twinResource);
  // Writes a changed twin and the update time within the report's transaction, only while it is
  // still in `phase`, as it was read; true when it did.
  Result<bool> (*update)(const Repo&, const Context&, store::dqlite::Tx&, const Twin&, Time at,
                         std::string_view phase);
  // The user rows of `userResource` that a handler can still move on; none: no row is looked at
  // again for being left unnamed.
  Result<std::vector<UnsettledRow>> (*unsettled)(const Repo&, const Context&,
                                                 std::string_view userResource) = nullptr;

  LeftOut leftOut = LeftOut::Stays;
  // Deletes a twin the report leaves out; the id of its user row, if it names one.
  Result<std::optional<std::string>> (*drop)(const Repo&, const Context&, store::dqlite::Tx&,
                                             const Twin&) = nullptr;

  // A whole view's logical rows (pools, volumes): a row in `heldPhase` keeps it whatever a report
  // says, since a removal that was asked for is never undone by a report made before the agent
  // saw it; `toLogical` copies what the agent observes but the phase. `logicalSteps` is the
  // stage that writes them, the owned copies made anew and the report's time (ownedCopies).
  std::string_view heldPhase{};
  void (*toLogical)(Twin& logical, const Record& report) = nullptr;
  Status (*logicalSteps)(detail::Folding<Repo, Twin, Record>&) = nullptr;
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

// The records that name one key, in report order.
template <typename Record>
struct Named {
  std::string_view key;
  std::vector<const Record*> records;
};

// The records grouped by the key `keyOf` gives, in the order the keys first appear; records
// without one are left out.
template <typename Record>
std::vector<Named<Record>> groupedBy(const std::vector<Record>& reported,
                                     std::optional<std::string_view> (*keyOf)(const Record&)) {
  std::vector<Named<Record>> groups;
  std::unordered_map<std::string_view, size_t> slot;
  for (const auto& record : reported) {
    auto key = keyOf(record);
    if (!key || key->empty()) continue;
    auto [at, fresh] = slot.try_emplace(*key, groups.size());
    if (fresh) groups.push_back({*key, {}});
    groups[at->second].records.push_back(&record);
  }
  return groups;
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
bool reportTimeMatters(const std::vector<Entity>& logical, const std::unordered_set<std::string_view>& named,
                       const std::optional<Time>& saved) {
  return std::any_of(logical.begin(), logical.end(), [&](const Entity& row) {
    return !named.contains(row.ID) && (!saved || row.UpdatedAt >= *saved);
  });
}

// One report being folded: the stages add the steps that ReportWrites then commits at once, so
// that no task runs against half a report. A report that changes nothing writes nothing.
template <typename Repo, typename Twin, typename Record>
class Folding {
 public:
  Folding(const Context& ctx, const Repo& repo, const ReportWrites& writes,
          const ReportFold<Repo, Twin, Record>& how, const std::vector<Record>& reported)
      : ctx_(ctx), repo_(repo), writes_(writes), how_(how), reported_(reported) {}

  // The ids of the twins written, in the order the report first names them.
  Result<std::vector<std::string>> run() {
    if (how_.unsettled) {
      if (auto st = revisitUnnamed(); !st) return fail(st.error());
    }
    auto twins = how_.twins(repo_, ctx_, how_.twinResource);
    if (!twins) return fail(twins.error());
    twins_ = std::move(*twins);
    for (const auto& twin : twins_) twinByKey_.try_emplace(how_.twinKey(twin), &twin);
    byTwin_ = groupedBy(reported_, how_.twinNamed);
    dropLeftOut();
    changeTwins();
    if (how_.logicalSteps) {
      if (auto st = how_.logicalSteps(*this); !st) return fail(st.error());
    }
    if (how_.leftOut == LeftOut::Goes && !steps_.empty()) lookAtLast();
    if (auto st = writes_.commit(ctx_, steps_); !st) return fail(st.error());
    return std::move(written_);
  }

  // The stage of a whole view's logical rows, owned copies made anew and the report's time.
  Status foldLogicalRows();

 private:
  // A task for each user row the report leaves unnamed that a handler can move on, each only if
  // the row still has no unfinished task when the report commits.
  Status revisitUnnamed() {
    auto rows = how_.unsettled(repo_, ctx_, how_.userResource);
    if (!rows) return fail(rows.error());
    std::unordered_set<std::string_view> named;
    for (const auto& record : reported_) {
      if (auto key = how_.userNamed(record)) named.insert(*key);
    }
    std::vector<std::string> unnamed;
    for (auto& row : *rows) {
      if (!named.contains(row.key)) unnamed.push_back(std::move(row.id));
    }
    auto revisit = rowsToRevisit(ctx_, writes_, how_.userResource, std::move(unnamed));
    if (!revisit) return fail(revisit.error());
    revisit_ = std::move(*revisit);
    for (const auto& id : revisit_) {
      steps_.push_back([this, &id](store::dqlite::Tx& tx) {
        return writes_.queueUnlessPending(ctx_, tx, how_.userResource, id);
      });
    }
    return {};
  }

  void dropLeftOut() {
    if (how_.leftOut == LeftOut::Stays) return;
    std::unordered_set<std::string_view> named;
    for (const auto& group : byTwin_) named.insert(group.key);
    for (const auto& twin : twins_) {
      if (named.contains(how_.twinKey(twin))) continue;
      if (how_.leftOut == LeftOut::GoesIfDeleting && twin.Phase != domain::PhaseDeleting) continue;
      steps_.push_back([this, &twin](store::dqlite::Tx& tx) -> Status {
        auto owner = how_.drop(repo_, ctx_, tx, twin);
        if (!owner) return fail(owner.error());
        if (!*owner || (*owner)->empty()) return {};
        return lookAt(tx, **owner);
      });
    }
  }

  // A user row to look at again: at once, or once the steps have run (LeftOut).
  Status lookAt(store::dqlite::Tx& tx, const std::string& userRowID) {
    if (how_.leftOut != LeftOut::Goes) return writes_.queue(ctx_, tx, how_.userResource, userRowID);
    if (std::find(lookAt_.begin(), lookAt_.end(), userRowID) == lookAt_.end()) lookAt_.push_back(userRowID);
    return {};
  }

  void lookAtLast() {
    steps_.push_back([this](store::dqlite::Tx& tx) -> Status {
      for (const auto& id : lookAt_) {
        if (auto st = writes_.queueUnlessPending(ctx_, tx, how_.userResource, id); !st) return st;
      }
      return {};
    });
  }

  struct Change {
    const Twin* stored;
    Twin next;
    bool movesOn = false;
  };

  // Each stored twin that the report changes, written with its task when it moves on. A twin is
  // written only while it is still in the phase it was read in: a twin that a handler moved on
  // or deleted since keeps what the handler left, and the next report is compared with that.
  void changeTwins() {
    for (const auto& group : byTwin_) {
      auto found = twinByKey_.find(group.key);
      if (found == twinByKey_.end()) continue;
      Change change{found->second, *found->second};
      for (const Record* record : group.records) how_.apply(change.next, *record);
      if (change.next == *change.stored) continue;
      change.movesOn = how_.movesOn && how_.movesOn(*change.stored, change.next);
      changes_.push_back(std::move(change));
    }
    for (const auto& change : changes_) {
      steps_.push_back([this, &change](store::dqlite::Tx& tx) -> Status {
        auto updated = how_.update(repo_, ctx_, tx, change.next, at_, change.stored->Phase);
        if (!updated) return fail(updated.error());
        if (!*updated) return {};
        written_.push_back(change.next.ID);
        if (!change.movesOn) return {};
        return writes_.queue(ctx_, tx, how_.twinResource, change.next.ID);
      });
    }
  }

  // The owned copy of an object that has none yet, as its records make it.
  Result<Twin> madeAnew(const Named<Record>& object) const {
    auto id = store::newUUID();
    if (!id) return fail(id.error());
    Twin owned;
    owned.ID = *id;
    owned.OwnerID = std::string(object.key);
    owned.CreatedAt = at_;
    for (const Record* record : object.records) how_.apply(owned, *record);
    owned.UpdatedAt = at_;
    return owned;
  }

  // The logical row as the records leave it: their observed state copied in, and their phase
  // unless the row is held in its own. Nothing when that changes nothing.
  std::optional<Twin> foldedLogical(const Twin& read, const std::vector<const Record*>& records) const {
    Twin next = read;
    for (const Record* record : records) {
      how_.toLogical(next, *record);
      if (read.Phase != how_.heldPhase) next.Phase = record->Status.Phase;
    }
    if (sameButUpdateTime(read, next)) return std::nullopt;
    next.UpdatedAt = at_;
    return next;
  }

  // Writes the records into the logical row they name, within the report's transaction. The row
  // is written only while it keeps the phase it was read in: a request that moved it on between
  // the read and the write (a reduce, a deletion) is never undone, nor a row deleted since
  // brought back; the row is read again then. True when the row's phase changed.
  Result<bool> writeLogical(store::dqlite::Tx& tx, Twin read,
                            const std::vector<const Record*>& records) const {
    for (int attempt = 0; attempt < kLogicalFoldAttempts; ++attempt) {
      auto next = foldedLogical(read, records);
      if (!next) return false;
      auto written = repo_.UpdateInPhase(ctx_, tx, *next, read.Phase);
      if (!written) return fail(written.error());
      if (*written) return next->Phase != read.Phase;
      auto again = repo_.FindByID(ctx_, tx, read.ID);
      if (!again) return is(again.error(), store::ErrNotFound) ? Result<bool>(false) : fail(again.error());
      read = std::move(*again);
    }
    return false;
  }

  Status makeMissingCopies() {
    for (auto& object : byTwin_) {
      if (twinByKey_.contains(object.key)) continue;
      auto owned = madeAnew(object);
      if (!owned) return fail(owned.error());
      made_.push_back(std::move(*owned));
    }
    for (const auto& owned : made_) {
      steps_.push_back([this, &owned](store::dqlite::Tx& tx) { return repo_.Save(ctx_, tx, owned); });
    }
    return {};
  }

  const Context& ctx_;
  const Repo& repo_;
  const ReportWrites& writes_;
  const ReportFold<Repo, Twin, Record>& how_;
  const std::vector<Record>& reported_;
  const Time at_ = now();

  std::vector<Twin> twins_;
  std::unordered_map<std::string_view, const Twin*> twinByKey_;  // the first twin read of each key
  std::vector<Named<Record>> byTwin_;
  std::vector<std::string> revisit_;
  std::vector<Change> changes_;
  std::vector<Twin> made_;
  std::vector<Twin> logical_;
  std::vector<Named<Record>> byUser_;
  std::vector<ReportWrites::Step> steps_;
  std::vector<std::string> written_;
  std::vector<std::string> lookAt_;  // user rows to look at again unless pending (LeftOut::Goes)
};

// Objects reported for the first time get their owned copy; each reported object's observed
// state is copied into its logical row, with a task when its phase changes; and, where it can
// matter (reportTimeMatters), the report's time is saved as the agent's latest word.
template <typename Repo, typename Twin, typename Record>
Status Folding<Repo, Twin, Record>::foldLogicalRows() {
  if (auto st = makeMissingCopies(); !st) return st;
  auto logical = repo_.FindAllLogical(ctx_);
  if (!logical) return fail(logical.error());
  logical_ = std::move(*logical);
  auto saved = repo_.Agent().LastReportTime(ctx_);
  if (!saved) return fail(saved.error());

  std::unordered_map<std::string_view, const Twin*> logicalByID;
  for (const auto& row : logical_) logicalByID.emplace(row.ID, &row);
  byUser_ = groupedBy(reported_, how_.userNamed);
  std::unordered_set<std::string_view> named;
  for (const auto& object : byUser_) {
    named.insert(object.key);
    auto read = logicalByID.find(object.key);
    if (read == logicalByID.end() || !foldedLogical(*read->second, object.records)) continue;
    steps_.push_back([this, &object, row = *read->second](store::dqlite::Tx& tx) -> Status {
      auto moved = writeLogical(tx, row, object.records);
      if (!moved) return fail(moved.error());
      if (*moved) return lookAt(tx, row.ID);
      return {};
    });
  }
  if (reportTimeMatters(logical_, named, *saved)) {
    steps_.push_back([this](store::dqlite::Tx& tx) { return repo_.Agent().SaveReportTime(ctx_, tx, at_); });
  }
  return {};
}

}  // namespace detail

// Folds one report: user rows it leaves unnamed that a handler can move on get a task, the twins
// it changes are written (with their task when they move on), twins it leaves out go where the
// family says so, and, for a whole view, owned copies are made and logical rows written; all in
// one transaction (or several, for a report that changes more rows than one holds). Returns the
// ids of the twins written, in the order the report first names them.
template <typename Repo, typename Twin, typename Record>
Result<std::vector<std::string>> foldReport(const Context& ctx, const Repo& repo, const ReportWrites& writes,
                                            const ReportFold<Repo, Twin, Record>& how,
                                            const std::vector<Record>& reported) {
  detail::Folding<Repo, Twin, Record> folding(ctx, repo, writes, how, reported);
  return folding.run();
}

// The twins' reported state as a repository reads and writes it alone (FindReportedStates,
// UpdateReportedState).
template <typename Repo, typename Twin>
Result<std::vector<Twin>> reportedStates(const Repo& repo, const Context& ctx,
                                         std::string_view twinResource) {
  return repo.FindReportedStates(ctx, twinResource);
}
template <typename Repo, typename Twin>
Result<bool> updateReportedState(const Repo& repo, const Context& ctx, store::dqlite::Tx& tx,
                                 const Twin& twin, Time at, std::string_view phase) {
  return repo.UpdateReportedState(ctx, tx, twin, at, phase);
}

// A family whose agent names a twin by its id and the user row by the twin's owner (VMs,
// attachments). A twin the report leaves out stays; its user row is looked at again.
template <typename Repo, typename Twin, typename Record>
ReportFold<Repo, Twin, Record> twinsByID(std::string_view userResource, std::string_view twinResource,
                                         void (*apply)(Twin&, const Record&),
                                         bool (*movesOn)(const Twin&, const Twin&)) {
  return {
      .userResource = userResource,
      .twinResource = twinResource,
      .twinNamed = [](const Record& r) -> std::optional<std::string_view> { return r.Status.ID; },
      .twinKey = [](const Twin& twin) -> std::string_view { return twin.ID; },
      .userNamed = [](const Record& r) -> std::optional<std::string_view> { return r.OwnerID; },
      .apply = apply,
      .movesOn = movesOn,
      .twins = &reportedStates<Repo, Twin>,
      .update = &updateReportedState<Repo, Twin>,
      .unsettled = [](const Repo& repo, const Context& ctx,
                      std::string_view kind) -> Result<std::vector<UnsettledRow>> {
        auto ids = repo.FindIDsInPhasesOrDeleted(ctx, kind, domain::PhaseCreated, domain::PhaseProcessing);
        if (!ids) return fail(ids.error());
        std::vector<UnsettledRow> rows;
        rows.reserve(ids->size());
        for (auto& id : *ids) rows.push_back({id, id});
        return rows;
      },
  };
}

// A whole-view family of logical rows and their owned copies (pools, volumes): a record names
// both by the logical row's id (OwnerID; records without one change nothing). `toOwned` sets
// every reported field of an owned copy, `toLogical` the observed ones but the phase; a logical
// row in `heldPhase` keeps it.
template <typename Repo, typename Entity, typename Record>
ReportFold<Repo, Entity, Record> ownedCopies(std::string_view resource, std::string_view heldPhase,
                                             void (*toOwned)(Entity&, const Record&),
                                             void (*toLogical)(Entity&, const Record&)) {
  constexpr auto owner = [](const Record& r) -> std::optional<std::string_view> { return r.OwnerID; };
  return {
      .userResource = resource,
      .twinNamed = owner,
      .twinKey = [](const Entity& owned) -> std::string_view { return *owned.OwnerID; },
      .userNamed = owner,
      .apply = toOwned,
      .twins = [](const Repo& repo, const Context& ctx, std::string_view) { return repo.FindAllOwned(ctx); },
      .update =
          [](const Repo& repo, const Context& ctx, store::dqlite::Tx& tx, const Entity& owned, Time at,
             std::string_view phase) {
            Entity row = owned;
            row.UpdatedAt = at;
            return repo.UpdateInPhase(ctx, tx, row, phase);
          },
      .leftOut = LeftOut::Goes,
      .drop = [](const Repo& repo, const Context& ctx, store::dqlite::Tx& tx,
                 const Entity& owned) -> Result<std::optional<std::string>> {
        if (auto st = repo.DeleteByOwnerID(ctx, tx, *owned.OwnerID); !st) return fail(st.error());
        return owned.OwnerID;
      },
      .heldPhase = heldPhase,
      .toLogical = toLogical,
      .logicalSteps =
          [](detail::Folding<Repo, Entity, Record>& folding) { return folding.foldLogicalRows(); },
  };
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

}  // namespace zarn::service
