#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store {

// One row of the task queue: the kind and id of a row the worker must look at again.
struct TaskEntity {
  std::string ID;
  std::string Resource;
  std::string Phase;
  std::string ResourceID;
  Time CreatedAt{};
  Time UpdatedAt{};
};

Result<TaskEntity> scanTask(const dqlite::Row& row);

// A task with a fresh id that names row `rowID` under `resource`, in `phase`; its times are set
// when it is saved.
Result<TaskEntity> newTask(std::string_view resource, std::string_view rowID, std::string_view phase);

// The tasks ready to run: how many, and the last change of the one that waited longest.
struct ReadyTasks {
  int64_t count = 0;
  std::optional<Time> oldest;  // none when no task is ready
};

// What a worker claims by, and the task it ran since its last claim, which the claim ends.
struct ClaimRequest {
  std::string readyPhase;
  std::string processingPhase;
  int64_t staleSeconds = 0;
  std::optional<std::string> finished;  // the id of the task this caller claimed and ran
  std::string finishedPhase;
};

// The durable queue between the services and the task worker. Finished tasks stay, as long as
// the row they name does.
class TaskRepo {
 public:
  explicit TaskRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

  // Upserts the task; zero times become now (created) and the creation time (updated).
  Status Save(const Context& ctx, TaskEntity& task) const;
  // The same within `tx`: a service saves a row and its task so that both commit or neither.
  Status Save(const Context& ctx, dqlite::Tx& tx, TaskEntity& task) const;
  // Saves the task unless the row it names (resource and resource id) already has one in a phase
  // other than `finishedPhase`: that task will look at the row again on its own, so producers
  // that repeat a row on every report do not pile up tasks while it waits. True when saved.
  Result<bool> SaveUnlessPending(const Context& ctx, TaskEntity& task, std::string_view finishedPhase) const;
  // The same within `tx`.
  Result<bool> SaveUnlessPending(const Context& ctx, dqlite::Tx& tx, TaskEntity& task,
                                 std::string_view finishedPhase) const;
  // Of the rows `rowIDs` names under `resource`, those that have a task in a phase other than
  // `finishedPhase`: a few reads for any number of rows instead of one per row.
  Result<std::unordered_set<std::string>> FindUnfinished(const Context& ctx, std::string_view resource,
                                                         const std::vector<std::string>& rowIDs,
                                                         std::string_view finishedPhase) const;
  // Claims the oldest due task: a ready one, or a claimed one untouched for staleSeconds. The
  // finished task ends in the same commit, so a busy worker commits once per task. None when
  // nothing is due, which costs one read and writes nothing but the finished task's end.
  Result<std::optional<TaskEntity>> ClaimDue(const Context& ctx, const ClaimRequest& request) const;
  // The oldest due task, claimed with nothing to end; none when nothing is due.
  Result<std::optional<TaskEntity>> ClaimNext(const Context& ctx, const std::string& readyPhase,
                                              const std::string& processingPhase, int64_t staleSeconds) const;
  Status MarkPhase(const Context& ctx, std::string_view id, std::string_view phase) const;
  // Deletes the task `id` and every task in `finishedPhase` naming the same row (resource id): the
  // row is gone, and tasks of a gone row would only pile up.
  Status RemoveOfGoneRow(const Context& ctx, const TaskEntity& task, std::string_view finishedPhase) const;
  // One read off the (phase, updated_at) index, for the queue's gauges.
  Result<ReadyTasks> Ready(const Context& ctx, std::string_view readyPhase) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

inline TaskRepo NewTaskRepo(std::shared_ptr<dqlite::DB> db) { return TaskRepo(std::move(db)); }

}  // namespace zarn::store
