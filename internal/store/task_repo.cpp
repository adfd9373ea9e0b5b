#include "internal/store/task_repo.h"

#include "internal/store/dqlite/stored_time.h"
#include "internal/store/table.h"
#include "internal/store/uuid.h"

namespace zarn::store {

namespace {

const auto kTable = tableOf<TaskEntity>(
    "task", "id, resource, phase, resource_id, created_at, updated_at",
    [](auto& t) { return std::tie(t.ID, t.Resource, t.Phase, t.ResourceID, t.CreatedAt, t.UpdatedAt); });

// The same upsert as the table's own save (every column but id and created_at), in the text the
// queue has always sent; only the spacing of its placeholders differs.
const dqlite::NamedStatement kSave{
    "task.Save",
    "INSERT INTO task (id, resource, phase, resource_id, created_at, updated_at) VALUES (?,?,?,?,?,?) "
    "ON CONFLICT (id) DO UPDATE SET resource = excluded.resource, phase = excluded.phase, "
    "resource_id = excluded.resource_id, updated_at = excluded.updated_at"};

// The oldest due task, whole: the older of the oldest ready task and the oldest stale claimed
// one. Asking for each separately lets both be read off the (phase, updated_at) index, which
// stays fast whether the table holds a long history of finished tasks or a deep backlog of ready
// ones; a single "phase = ? OR (...)" selection is fast for only one of the two.
const dqlite::NamedStatement kSelectDue{
    "task.SelectDue",
    "SELECT id, resource, phase, resource_id, created_at, updated_at FROM ("
    " SELECT * FROM (SELECT * FROM task WHERE phase = ?1 ORDER BY updated_at ASC LIMIT 1)"
    " UNION ALL"
    " SELECT * FROM (SELECT * FROM task WHERE phase = ?2"
    "  AND updated_at <= datetime('now', '-' || ?3 || ' seconds') ORDER BY updated_at ASC LIMIT 1)"
    ") ORDER BY updated_at ASC LIMIT 1"};

// Claims task ?4 only while it is still due, so the read that found it needs no transaction
// around it: a task claimed or removed since is left alone.
const dqlite::NamedStatement kClaimIfDue{
    "task.ClaimIfDue",
    "UPDATE task SET phase = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?4"
    " AND (phase = ?1 OR (phase = ?2 AND updated_at <= datetime('now', '-' || ?3 || ' seconds')))"};

// Check and insert in one statement, so two producers cannot both find the row free.
const dqlite::NamedStatement kSaveUnlessPending{
    "task.SaveUnlessPending",
    "INSERT INTO task (id, resource, phase, resource_id, created_at, updated_at) SELECT ?,?,?,?,?,? "
    "WHERE NOT EXISTS (SELECT 1 FROM task WHERE resource_id = ? AND resource = ? AND phase <> ?)"};

const dqlite::NamedStatement kSetPhase{
    "task.SetPhase", "UPDATE task SET phase = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?"};
const dqlite::NamedStatement kRemoveOfGoneRow{
    "task.RemoveOfGoneRow", "DELETE FROM task WHERE resource_id = ? AND (id = ? OR phase = ?)"};
// The start of every FindUnfinished lookup, whose IN list is as long as the rows it asks about.
const dqlite::NamedPrefix kFindUnfinished{"task.FindUnfinished",
                                          "SELECT DISTINCT resource_id FROM task WHERE "};
const dqlite::NamedStatement kReady{"task.Ready",
                                    "SELECT COUNT(*), MIN(updated_at) FROM task WHERE phase = ?"};

// Zero times become now (created) and the creation time (updated).
void stampTimes(TaskEntity& task) {
  if (task.CreatedAt == Time{}) task.CreatedAt = now();
  if (task.UpdatedAt == Time{}) task.UpdatedAt = task.CreatedAt;
}

template <Querier Q>
Result<bool> saveUnlessPending(Q& q, const Context& ctx, TaskEntity& task, std::string_view finishedPhase) {
  stampTimes(task);
  auto params =
      paramsOf(std::tie(task.ID, task.Resource, task.Phase, task.ResourceID, task.CreatedAt, task.UpdatedAt));
  params.insert(params.end(), {task.ResourceID, task.Resource, finishedPhase});
  auto done = q.exec(ctx, kSaveUnlessPending, params);
  if (!done) return fail(done.error());
  return done->rowsAffected > 0;
}

}  // namespace

Result<TaskEntity> scanTask(const dqlite::Row& row) { return kTable.scan(row); }

Result<TaskEntity> newTask(std::string_view resource, std::string_view rowID, std::string_view phase) {
  auto id = newUUID();
  if (!id) return fail(id.error());
  return TaskEntity{*id, std::string(resource), std::string(phase), std::string(rowID), {}, {}};
}

Status TaskRepo::Save(const Context& ctx, TaskEntity& task) const {
  stampTimes(task);
  return kTable.write(*db_, ctx, kSave, task);
}

Status TaskRepo::Save(const Context& ctx, dqlite::Tx& tx, TaskEntity& task) const {
  stampTimes(task);
  return kTable.write(tx, ctx, kSave, task);
}

Result<bool> TaskRepo::SaveUnlessPending(const Context& ctx, TaskEntity& task,
                                         std::string_view finishedPhase) const {
  return saveUnlessPending(*db_, ctx, task, finishedPhase);
}

Result<bool> TaskRepo::SaveUnlessPending(const Context& ctx, dqlite::Tx& tx, TaskEntity& task,
                                         std::string_view finishedPhase) const {
  return saveUnlessPending(tx, ctx, task, finishedPhase);
}

Result<std::unordered_set<std::string>> TaskRepo::FindUnfinished(const Context& ctx,
                                                                 std::string_view resource,
                                                                 const std::vector<std::string>& rowIDs,
                                                                 std::string_view finishedPhase) const {
  std::unordered_set<std::string> unfinished;
  for (size_t from = 0; from < rowIDs.size(); from += kIDsPerStatement) {
    const size_t count = std::min(kIDsPerStatement, rowIDs.size() - from);
    const auto first = rowIDs.begin() + static_cast<std::ptrdiff_t>(from);
    dqlite::Params params(first, first + count);
    params.insert(params.end(), {resource, finishedPhase});
    const std::string sql =
        kFindUnfinished.text() + inList("resource_id", count) + " AND resource = ? AND phase <> ?";
    auto ids = queryTexts(*db_, ctx, sql, params);
    if (!ids) return fail(ids.error());
    unfinished.insert(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
  }
  return unfinished;
}

// A read finds the due task and one commit claims it while it is still due, with the finished
// task's end; an idle queue costs the read alone.
Result<std::optional<TaskEntity>> TaskRepo::ClaimDue(const Context& ctx, const ClaimRequest& request) const {
  const auto& [readyPhase, processingPhase, staleSeconds, finished, finishedPhase] = request;
  const dqlite::Params rules{readyPhase, processingPhase, staleSeconds};
  bool finishedWritten = !finished;
  for (;;) {
    auto due = kTable.all(*db_, ctx, kSelectDue, rules);
    if (!due) return wrapped("claimNext select", due.error());
    if (due->empty()) {
      if (!finishedWritten) {
        if (auto st = MarkPhase(ctx, *finished, finishedPhase); !st) return wrapped("claimNext", st.error());
      }
      return std::optional<TaskEntity>();
    }
    TaskEntity task = std::move(due->front());
    bool claimed = false;
    auto committed = inTransaction(*db_, ctx, [&](dqlite::Tx& tx) -> Status {
      if (!finishedWritten) {
        if (auto st = execute(tx, ctx, kSetPhase, {finishedPhase, *finished}); !st) return st;
      }
      auto written = tx.exec(ctx, kClaimIfDue, {readyPhase, processingPhase, staleSeconds, task.ID});
      if (!written) return fail(written.error());
      claimed = written->rowsAffected > 0;
      return {};
    });
    if (!committed) return wrapped("claimNext update", committed.error());
    finishedWritten = true;
    if (claimed) {
      task.Phase = processingPhase;
      task.UpdatedAt = std::chrono::floor<std::chrono::seconds>(now());  // what CURRENT_TIMESTAMP stored
      return std::optional<TaskEntity>(std::move(task));
    }
    // The task found was claimed, ended or removed since the read: another may be due.
  }
}

Result<std::optional<TaskEntity>> TaskRepo::ClaimNext(const Context& ctx, const std::string& readyPhase,
                                                      const std::string& processingPhase,
                                                      int64_t staleSeconds) const {
  return ClaimDue(ctx, {readyPhase, processingPhase, staleSeconds, std::nullopt, {}});
}

Status TaskRepo::MarkPhase(const Context& ctx, std::string_view id, std::string_view phase) const {
  return execute(*db_, ctx, kSetPhase, {phase, id});
}

Status TaskRepo::RemoveOfGoneRow(const Context& ctx, const TaskEntity& task,
                                 std::string_view finishedPhase) const {
  return execute(*db_, ctx, kRemoveOfGoneRow, {task.ResourceID, task.ID, finishedPhase});
}

Result<ReadyTasks> TaskRepo::Ready(const Context& ctx, std::string_view readyPhase) const {
  auto row = db_->queryRow(ctx, kReady, {readyPhase});
  if (!row) return wrapped("ready tasks", row.error());
  ReadyTasks ready;
  // An aggregate has no declared type, so the time comes back as the text it is stored as.
  std::optional<std::string> oldest;
  if (auto st = row->scan(ready.count, oldest); !st) return wrapped("ready tasks", st.error());
  if (oldest) {
    ready.oldest = dqlite::parseStoredTime(*oldest);
    if (!ready.oldest) return fail("ready tasks: unreadable time \"" + *oldest + "\"");
  }
  return ready;
}

}  // namespace zarn::store
