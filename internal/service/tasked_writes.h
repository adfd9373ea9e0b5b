#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/service/event_service.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// The prefixes a failed write names its step with ("step: cause"); an empty one leaves the
// cause unchanged.
struct WriteSteps {
  std::string_view row;
  std::string_view task;
};

// The tasks services queue for the rows they change, and the commit that writes a row change
// with its task and, for a user's action, its journal entry.
class TaskedWrites {
 public:
  TaskedWrites(std::shared_ptr<store::dqlite::DB> db, const store::TaskRepo& tasks,
               const EventService& events)
      : db_(std::move(db)), tasks_(tasks), events_(events) {}

  // Runs saveRow(tx), then saves a task of `resource` naming `rowID` and the entry, in one commit
  // (one consensus round instead of three). What a failure leaves behind is the same as with
  // separate saves: a failed task still commits the row.
  template <typename SaveRow>
  Status save(const Context& ctx, SaveRow saveRow, std::string_view resource, const std::string& rowID,
              const std::optional<EventEntry>& entry, WriteSteps steps = {}) const {
    auto tx = db_->begin(ctx);
    if (!tx) return fail(atStep(steps.row, tx.error()));
    if (Status st = saveRow(*tx); !st) return fail(atStep(steps.row, st.error()));
    return commitWithTask(ctx, *tx, resource, rowID, entry, steps);
  }

  // A task that makes the handler for the row's current phase run.
  Status queue(const Context& ctx, std::string_view resource, const std::string& rowID) const;
  // The same, unless the row already has an unfinished task: that one looks at the row again on
  // its own, so producers that name a row on every report do not pile up tasks while it waits.
  Status queueUnlessPending(const Context& ctx, std::string_view resource, const std::string& rowID) const;

 private:
  static Error atStep(std::string_view step, const Error& err);
  Status commitWithTask(const Context& ctx, store::dqlite::Tx& tx, std::string_view resource,
                        const std::string& rowID, const std::optional<EventEntry>& entry,
                        WriteSteps steps) const;

  std::shared_ptr<store::dqlite::DB> db_;
  const store::TaskRepo& tasks_;
  const EventService& events_;
};

}  // namespace zarn::service
