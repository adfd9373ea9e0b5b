#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// The writes of agents' reports: every row a report changes together with the tasks the change
// queues, committed at once, so that a report costs one consensus round however many rows it
// names, and no task runs against half a report. A report that changes nothing writes nothing.
class ReportWrites {
 public:
  // One change of a row within the report's transaction, with its tasks.
  using Step = std::function<Status(store::dqlite::Tx&)>;

  // At most this many steps share a transaction: the node fails a transaction that dirties more
  // pages than its connection caches, and a step may dirty a few (its row, a task and the
  // task's indexes). A report that changes more rows than this, which only a first report after
  // a long pause does, takes several commits; each step stays whole.
  static constexpr size_t kStepsPerCommit = 100;

  ReportWrites(std::shared_ptr<store::dqlite::DB> db, const store::TaskRepo& tasks)
      : db_(std::move(db)), tasks_(tasks) {}

  // Runs the steps in order and commits them, kStepsPerCommit to a transaction. No step, no
  // write. A failed step undoes its transaction and ends the report with its error; the steps
  // of earlier transactions stay.
  Status commit(const Context& ctx, const std::vector<Step>& steps) const;

  // Of the rows `rowIDs` names under `resource`, those that still have an unfinished task.
  Result<std::unordered_set<std::string>> unfinished(const Context& ctx, std::string_view resource,
                                                     const std::vector<std::string>& rowIDs) const;
  // A task, due at once, naming the row, within `tx`.
  Status queue(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
               const std::string& rowID) const;
  // The same, unless the row has an unfinished task already: that one looks at the row again.
  Status queueUnlessPending(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
                            const std::string& rowID) const;

 private:
  std::shared_ptr<store::dqlite::DB> db_;
  const store::TaskRepo& tasks_;
};

}  // namespace zarn::service
