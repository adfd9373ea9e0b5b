#include "internal/store/task_repo.h"

#include <atomic>

#include "internal/store/dqlite/node.h"
#include "internal/store/dqlite/stored_time.h"
#include "internal/store/query.h"
#include "internal/store/repo_test_fixture.h"
#include "internal/store/uuid.h"
#include "internal/store/vm_repo.h"

namespace zarn::store {
namespace {

class TaskRepoTest : public RepoTest {
 protected:
  TaskEntity save(std::string phase, Time createdAt = {}) {
    TaskEntity t{*newUUID(), "VM", std::move(phase), *newUUID(), createdAt, {}};
    EXPECT_TRUE(tasks.Save(ctx, t));
    return t;
  }
  std::optional<TaskEntity> claim(int64_t staleSeconds = 30) {
    auto r = tasks.ClaimNext(ctx, "CREATED", "PROCESSING", staleSeconds);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::nullopt;
  }
  // Sets updated_at to raw stored text, as the database or an older program would have written it.
  void setUpdatedAt(const TaskEntity& t, const std::string& sqlExpr) {
    ASSERT_TRUE(db->exec(ctx, "UPDATE task SET updated_at = " + sqlExpr + " WHERE id = ?", {t.ID}));
  }
  std::string phaseOf(const TaskEntity& t) {
    auto row = db->queryRow(ctx, "SELECT phase FROM task WHERE id = ?", {t.ID});
    std::string phase;
    EXPECT_TRUE(row && row->scan(phase));
    return phase;
  }

  TaskRepo tasks = NewTaskRepo(db);
};

TEST_F(TaskRepoTest, SaveFillsTimesAndKeepsCreationOnUpsert) {
  TaskEntity t = save("CREATED");
  EXPECT_NE(t.CreatedAt, Time{});
  EXPECT_EQ(t.UpdatedAt, t.CreatedAt);
  TaskEntity again = t;
  again.CreatedAt = at(0s);
  again.UpdatedAt = at(1h);
  again.Phase = "DONE";
  ASSERT_TRUE(tasks.Save(ctx, again));
  auto row = db->queryRow(ctx, "SELECT id, resource, phase, resource_id, created_at, updated_at FROM task");
  ASSERT_TRUE(row);
  auto stored = scanTask(*row);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->CreatedAt, t.CreatedAt);
  EXPECT_EQ(stored->UpdatedAt, at(1h));
  EXPECT_EQ(stored->Phase, "DONE");
}

TEST_F(TaskRepoTest, ClaimsOldestDueFirstAndNothingWhenEmpty) {
  EXPECT_FALSE(claim()) << "empty queue";
  Time base = now() - 10s;
  TaskEntity second = save("CREATED", base + 1s), first = save("CREATED", base),
             third = save("CREATED", base + 2s);
  save("DONE", base - 1h);

  for (const TaskEntity* want : {&first, &second, &third}) {
    auto got = claim();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ID, want->ID);
    EXPECT_EQ(got->Phase, "PROCESSING");
    EXPECT_LT(std::chrono::abs(got->UpdatedAt - now()), 5s) << "updated_at is the claim time";
  }
  EXPECT_FALSE(claim()) << "claimed tasks are not due again until stale, finished ones never";
  ASSERT_TRUE(tasks.MarkPhase(ctx, first.ID, "DONE"));
  EXPECT_EQ(phaseOf(first), "DONE");
}

// A worker hands back the task it ran with its next claim, which ends it in the same commit, or
// alone when nothing is due. A finished task that its long run left stale is due again by the
// clock, but never claimed again.
TEST_F(TaskRepoTest, AClaimTakesTheOldestDueAndEndsTheFinishedOne) {
  Time base = now() - 10s;
  TaskEntity b = save("CREATED", base + 1s), a = save("CREATED", base);
  TaskEntity ranLong = save("PROCESSING");
  setUpdatedAt(ranLong, "datetime('now', '-600 seconds')");

  ClaimRequest request{"CREATED", "PROCESSING", 60, ranLong.ID, "DONE"};
  for (const TaskEntity* want : std::initializer_list<const TaskEntity*>{&a, &b, nullptr}) {
    const TaskEntity finished{.ID = *request.finished};
    auto claimed = tasks.ClaimDue(ctx, request);
    ASSERT_TRUE(claimed) << claimed.error().message();
    EXPECT_EQ(phaseOf(finished), "DONE");
    if (!want) {
      EXPECT_FALSE(*claimed) << "nothing is due";
      break;
    }
    ASSERT_TRUE(*claimed);
    const TaskEntity& got = **claimed;
    EXPECT_EQ(got.ID, want->ID) << "oldest first";
    EXPECT_EQ(got.Resource, want->Resource);
    EXPECT_EQ(got.ResourceID, want->ResourceID);
    EXPECT_EQ(got.Phase, "PROCESSING");
    EXPECT_EQ(phaseOf(got), "PROCESSING");
    EXPECT_LT(std::chrono::abs(got.UpdatedAt - now()), 5s) << "updated_at is the claim time";
    request.finished = got.ID;
  }
}

// The worker asks twice a second while idle: finding nothing due costs a read and no write.
TEST_F(TaskRepoTest, AClaimThatFindsNothingDueWritesNothing) {
  auto observed = dqlite::DB::create(db->address(), dqlite::kDatabaseName);
  std::atomic<int> writes = 0;
  observed->observeStatements(
      [&writes](dqlite::StatementKind kind, std::string_view, std::chrono::nanoseconds) {
        if (kind == dqlite::StatementKind::Write) ++writes;
      });
  save("DONE");
  save("PROCESSING");  // claimed a moment ago: not stale
  auto claimed = NewTaskRepo(observed).ClaimNext(ctx, "CREATED", "PROCESSING", 30);
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(*claimed);
  EXPECT_EQ(writes, 0);
  observed->close();
}

// Only ready tasks count, and the oldest is found whichever stored form its time has.
TEST_F(TaskRepoTest, ReadyCountsReadyTasksAndFindsTheOldest) {
  auto ready = tasks.Ready(ctx, "CREATED");
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(ready->count, 0);
  EXPECT_FALSE(ready->oldest);

  const Time base = std::chrono::floor<std::chrono::seconds>(at(0s));
  save("CREATED", base + 1s);
  TaskEntity oldest = save("CREATED", base + 2s);
  setUpdatedAt(oldest,
               "'" + dqlite::formatStoredTime(base).substr(0, 19) + "'");  // as the database writes it
  save("PROCESSING", base - 1h);
  save("DONE", base - 2h);

  ready = tasks.Ready(ctx, "CREATED");
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(ready->count, 2);
  EXPECT_EQ(ready->oldest, base);
}

TEST_F(TaskRepoTest, StaleClaimsComeBackInTimeOrderAcrossStoredForms) {
  // Both are claimed tasks two minutes old, in the same second: one written by the database
  // (no fraction, no offset), one by the program half a second later in that second.
  TaskEntity byDatabase = save("PROCESSING"), byProgram = save("PROCESSING");
  setUpdatedAt(byDatabase, "datetime('now', '-120 seconds')");
  auto row = db->queryRow(ctx, "SELECT datetime('now', '-120 seconds')");
  std::string dbText;
  ASSERT_TRUE(row && row->scan(dbText));
  TaskEntity later = byProgram;
  later.UpdatedAt = *dqlite::parseStoredTime(dbText) + 500ms;
  ASSERT_TRUE(tasks.Save(ctx, later));

  EXPECT_FALSE(claim(600)) << "not stale yet";
  auto first = claim(60), second = claim(60);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->ID, byDatabase.ID) << "the bare second sorts as the start of its second";
  EXPECT_EQ(second->ID, byProgram.ID);
  EXPECT_FALSE(claim(60)) << "a fresh claim is not stale";

  // A ready task is due before any stale one that was touched later.
  TaskEntity ready = save("CREATED", now() - 1h);
  TaskEntity stale = save("PROCESSING");
  setUpdatedAt(stale, "datetime('now', '-600 seconds')");
  EXPECT_EQ(claim(60)->ID, ready.ID);
  EXPECT_EQ(claim(60)->ID, stale.ID);
}

// A service saves a row and its task in one transaction: until the commit nobody else sees
// either, and a transaction that ends in an error leaves neither.
TEST_F(TaskRepoTest, RowAndItsTaskCommitTogetherOrNotAtAll) {
  VMRepo vms = NewVMRepo(db);
  const Error checkFailed("the service's own check failed");
  for (bool commits : {true, false}) {
    VMEntity vm{.ID = *newUUID(),
                .Kind = "VM",
                .SpecName = "web",
                .SpecLogin = "ubuntu",
                .SpecPass = "secret",
                .CreatedAt = at(0s),
                .Phase = "CREATED"};
    TaskEntity task{*newUUID(), "VM", "CREATED", vm.ID, {}, {}};
    auto st = inTransaction(*db, ctx, [&](dqlite::Tx& tx) -> Status {
      if (auto st = vms.Save(ctx, tx, vm); !st) return st;
      if (auto st = tasks.Save(ctx, tx, task); !st) return st;
      EXPECT_TRUE(failsWith(vms.FindByID(ctx, vm.ID), ErrNotFound)) << "visible before the commit";
      if (!commits) return fail(checkFailed);
      return {};
    });
    EXPECT_EQ(bool(st), commits);
    if (!commits) {
      EXPECT_TRUE(failsWith(st, checkFailed)) << "the step's own error";
    }

    auto row = db->queryRow(
        ctx, "SELECT (SELECT COUNT(*) FROM vm WHERE id = ?) + (SELECT COUNT(*) FROM task WHERE id = ?)",
        {vm.ID, task.ID});
    int64_t saved = -1;
    ASSERT_TRUE(row && row->scan(saved));
    EXPECT_EQ(saved, commits ? 2 : 0) << (commits ? "committed" : "rolled back");
  }
}

}  // namespace
}  // namespace zarn::store
