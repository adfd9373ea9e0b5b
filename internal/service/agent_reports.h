#pragma once

// Folding an agent's report into the rows, for families whose twins the agent names by id and
// whose reports name each twin's owner (VMs, attachments).

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/service/tasked_writes.h"

namespace zarn::service {

// Queues a task for every user row that the agent's report does not name (through the reported
// twins' owners): that is how deletions finish and lost twins are made anew. A row that still has
// a task waiting gets no second one (TaskedWrites::queueUnlessPending).
template <typename UserRow, typename Reported>
Status requeueUnnamed(const Context& ctx, const TaskedWrites& writes, std::string_view resource,
                      const std::vector<UserRow>& users, const std::vector<Reported>& reported) {
  std::unordered_set<std::string> named;
  for (const auto& record : reported) {
    if (record.OwnerID) named.insert(*record.OwnerID);
  }
  for (const auto& user : users) {
    if (named.contains(user.ID)) continue;
    if (auto st = writes.queueUnlessPending(ctx, resource, user.ID); !st) return st;
  }
  return {};
}

// Folds one agent report into the twins. Each record whose Status.ID names a twin gets the
// reported state through `apply(twin, record)`, which tells whether the twin changed; the twin is
// saved with a new update time, and a changed twin gets a task under `twinResource` so that the
// handler of its new phase runs. A twin whose save or task fails is only left out of the result
// (a failed task leaves the twin updated). Returns the saved twins through `convert`.
template <typename Twin, typename Record, typename Repo, typename Apply, typename Convert>
std::vector<Record> foldReport(const Context& ctx, const Repo& repo, const TaskedWrites& writes,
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
    if (!repo.Save(ctx, twin)) continue;
    if (changed && !writes.queue(ctx, twinResource, twin.ID)) continue;
    updated.push_back(convert(twin));
  }
  return updated;
}

}  // namespace zarn::service
