#include "internal/tasks/worker.h"

#include <map>
#include <thread>

#include "internal/metrics/metrics.h"
#include "internal/tasks/queue_gauges.h"
#include "internal/tasks/tasks_test_fixture.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/samples.h"

namespace zarn::tasks {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

class WorkerTest : public TasksTest {
 protected:
  // Runs the worker on its own thread until stop().
  void start(HandlerTable handlers, std::chrono::milliseconds poll, int64_t stale,
             const ChangeRetention* retention = nullptr) {
    dispatcher = std::make_unique<Dispatcher>(deps, std::move(handlers), &metrics.tasks());
    worker = std::make_unique<Worker>(repos.tasks, *dispatcher, poll, stale, &metrics.tasks(), retention);
    auto [runCtx, cancelRun] = ctx.withCancel();
    cancel = cancelRun;
    thread = std::thread([this, runCtx] { worker->Run(runCtx); });
  }
  void stop() {
    if (!thread.joinable()) return;
    cancel();
    thread.join();
  }
  void TearDown() override { stop(); }

  bool exists(const store::TaskEntity& t) {
    auto row = db->queryRow(ctx, "SELECT count(*) FROM task WHERE id = ?", {t.ID});
    int64_t n = 0;
    EXPECT_TRUE(row && row->scan(n));
    return n > 0;
  }
  void setPhase(const store::TaskEntity& t, const std::string& phase) {
    ASSERT_TRUE(db->exec(ctx, "UPDATE task SET phase = ? WHERE id = ?", {phase, t.ID}));
  }

  // How many VM tasks the worker counted under `counter` ("claimed", "done", …).
  double counted(const std::string& counter) {
    const auto n =
        testsupport::sampleValue(metrics.scrape(), "zarn_tasks_" + counter + "_total{resource=\"VM\"}");
    return n.value_or(0);
  }

  metrics::Metrics metrics;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<Worker> worker;
  std::function<void()> cancel;
  std::thread thread;
};

TEST_F(WorkerTest, RunsReadyTasksInOrderAndMarksThemDone) {
  std::mutex mu;
  std::vector<std::string> ran;
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context&, ResourceRow& row) {
                           std::lock_guard lock(mu);
                           ran.push_back(std::get<store::VMEntity>(row).ID);
                           return Status{};
                         }}};
  Time base = now() - 5s;
  auto b = saveVM("CREATED"), a = saveVM("CREATED"), c = saveVM("CREATED");
  auto tb = saveTask("VM", b.ID, base + 1s), ta = saveTask("VM", a.ID, base),
       tc = saveTask("VM", c.ID, base + 2s);
  auto orphan = saveTask("VM", *store::newUUID(), base + 3s);  // its row is gone

  start(handlers, 1h, 30);  // one drain at start; the next tick is an hour away
  ASSERT_TRUE(eventually([&] { return !exists(orphan); })) << logs.text();
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{a.ID, b.ID, c.ID}));
  for (const auto* t : {&ta, &tb, &tc}) EXPECT_EQ(taskPhase(*t), "DONE");
  EXPECT_TRUE(eventually([&] { return counted("done") == 4; })) << "marked after the phase is read above";
  EXPECT_EQ(counted("claimed"), 4);
  EXPECT_EQ(counted("failed"), 0) << "a row that is gone is the normal end of a deletion";
  EXPECT_EQ(logs.lines("task worker started").size(), 1u);
  EXPECT_NE(logs.text().find("msg=\"task worker started\" pollInterval=1h0m0s staleTaskSeconds=30"),
            std::string::npos)
      << logs.text();
}

// What a crash in the middle of a drain leaves: while a task runs, the tasks run before it are
// already "DONE" (none runs twice) and the ones behind it are still ready (none waits to be stale).
// The last one's mark does not wait for another tick.
TEST_F(WorkerTest, WhileATaskRunsTheOnesBeforeItAreDoneAndTheOnesBehindItReady) {
  Time base = now() - 5s;
  std::vector<store::TaskEntity> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(saveTask("VM", saveVM("CREATED").ID, base + i * 1s));
  std::mutex mu;
  std::vector<std::vector<std::string>> seen;  // the queue's phases as each handler began
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context&, ResourceRow&) {
                           std::vector<std::string> phases;
                           for (const auto& t : queued) phases.push_back(taskPhase(t));
                           std::lock_guard lock(mu);
                           seen.push_back(std::move(phases));
                           return Status{};
                         }}};
  start(handlers, 1h, 30);  // one drain at start; the next tick is an hour away
  ASSERT_TRUE(eventually([&] { return taskPhase(queued.back()) == "DONE"; })) << logs.text();
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), queued.size());
  for (size_t running = 0; running < seen.size(); ++running) {
    for (size_t i = 0; i < queued.size(); ++i) {
      const char* want = i < running ? "DONE" : i == running ? "PROCESSING" : "CREATED";
      EXPECT_EQ(seen[running][i], want) << "task " << i << " while task " << running << " ran";
    }
  }
}

// A task whose row is gone ends by going, together with the row's finished tasks; a task of the
// row that has not finished, and the finished tasks of other rows, stay.
TEST_F(WorkerTest, ATaskOfAGoneRowGoesWithTheRowsFinishedTasks) {
  const auto gone = saveVM("DONE"), kept = saveVM("DONE");
  auto finished = saveTask("VM", gone.ID), claimed = saveTask("ComputeVM", gone.ID),
       ofKept = saveTask("VM", kept.ID);
  setPhase(finished, "DONE");
  setPhase(claimed, "PROCESSING");
  setPhase(ofKept, "DONE");
  ASSERT_TRUE(repos.vms.DeleteByID(ctx, gone.ID));
  auto last = saveTask("VM", gone.ID);

  start({}, 1h, 30);
  ASSERT_TRUE(eventually([&] { return !exists(last); })) << logs.text();
  stop();
  EXPECT_FALSE(exists(finished));
  EXPECT_EQ(taskPhase(claimed), "PROCESSING");
  EXPECT_EQ(taskPhase(ofKept), "DONE");
  EXPECT_EQ(logs.lines("task resolve failed").size(), 1u) << logs.text();
  EXPECT_EQ(logs.text().find("level=ERROR"), std::string::npos) << logs.text();
  EXPECT_EQ(counted("done"), 1);
}

// A handler that deletes its row finishes its task; a later task of the row in the same batch
// finds the row gone and takes the finished one with it.
TEST_F(WorkerTest, AFinishedTaskGoesWithItsRowWhenALaterTaskFindsItGone) {
  auto vm = saveVM("CREATED");
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context& c, ResourceRow& row) {
                           return repos.vms.DeleteByID(c, std::get<store::VMEntity>(row).ID);
                         }}};
  Time base = now() - 5s;
  auto deleting = saveTask("VM", vm.ID, base), later = saveTask("VM", vm.ID, base + 1s);
  start(handlers, 1h, 30);
  ASSERT_TRUE(eventually([&] { return !exists(later); })) << logs.text();
  stop();
  EXPECT_FALSE(exists(deleting)) << "tasks of a gone row do not pile up";
  EXPECT_EQ(counted("done"), 2);
  EXPECT_EQ(logs.text().find("level=ERROR"), std::string::npos) << logs.text();
}

// A repeat leaves the task claimed: it is not run again at every tick, only once it is stale.
TEST_F(WorkerTest, RepeatedTaskWaitsUntilStale) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> calls;
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context&, ResourceRow&) {
                           std::lock_guard lock(mu);
                           calls.push_back(std::chrono::steady_clock::now());
                           return calls.size() == 1 ? Status(waitFor("pool fast to be DONE")) : Status{};
                         }}};
  auto task = saveTask("VM", saveVM("CREATED").ID);
  start(handlers, 50ms, 2);
  ASSERT_TRUE(eventually([&] { return taskPhase(task) == "DONE"; })) << logs.text();
  std::lock_guard lock(mu);
  ASSERT_EQ(calls.size(), 2u);
  // The database clock counts whole seconds: a claim two seconds stale is about a second old or more.
  EXPECT_GE(calls[1] - calls[0], 500ms) << "claimed again only once stale, not at every tick";
  EXPECT_EQ(counted("claimed"), 2);
  EXPECT_EQ(counted("repeated"), 1);
  auto warn = logs.lines("task has to be repeated");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_NE(warn[0].find("level=WARN msg=\"task has to be repeated\" id=" + task.ID +
                         " resource=VM waitsFor=\"pool fast to be DONE\""),
            std::string::npos)
      << warn[0];
}

// A task that asks to be repeated must not hold up the tasks behind it until the next tick.
TEST_F(WorkerTest, RepeatedTaskDoesNotEndTheDrain) {
  HandlerTable handlers{
      {{"VM", "CREATED"}, [](const Context&, ResourceRow&) { return Status(fail(ErrMustBeRepeated)); }},
      {{"VM", "DONE"}, [](const Context&, ResourceRow&) { return Status{}; }}};
  Time base = now() - 5s;
  saveTask("VM", saveVM("CREATED").ID, base);
  auto behind = saveTask("VM", saveVM("DONE").ID, base + 1s);
  start(handlers, 1h, 3600);  // only the first drain can run it
  EXPECT_TRUE(eventually([&] { return taskPhase(behind) == "DONE"; })) << logs.text();
}

// The worker polls constantly here, so the stop lands in the middle of a claim most of the time.
TEST_F(WorkerTest, AStopIsNoError) {
  start({}, 1ms, 30);
  ASSERT_TRUE(eventually([&] { return logs.lines("task worker started").size() == 1; }));
  std::this_thread::sleep_for(50ms);
  stop();
  EXPECT_EQ(logs.text().find("level=ERROR"), std::string::npos) << logs.text();
}

// A task whose handler the stop cuts off stays claimed, to run again after the next start.
TEST_F(WorkerTest, ATaskCutOffByTheStopStaysClaimed) {
  auto vm = saveVM("CREATED");
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context& c, ResourceRow& row) -> Status {
                           cancel();
                           return repos.vms.Save(c, std::get<store::VMEntity>(row));
                         }}};
  auto task = saveTask("VM", vm.ID);
  start(handlers, 1h, 30);
  thread.join();
  EXPECT_EQ(taskPhase(task), "PROCESSING");
  EXPECT_EQ(logs.text().find("level=ERROR"), std::string::npos) << logs.text();
}

TEST_F(WorkerTest, CancellationDuringTheWaitEndsRunPromptly) {
  start({}, 1h, 30);
  ASSERT_TRUE(eventually([&] { return logs.lines("task worker started").size() == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(logs.lines("task worker stopping").size(), 1u);
}

// What a scrape reads of the queue: ready tasks only, and the wait of the oldest of them.
TEST_F(WorkerTest, QueueGaugesShowTheReadyTasksAndTheOldestWait) {
  auto read = [&] {
    std::map<std::string, double> values;
    for (const auto& reading : queueGauges(repos.tasks)()) values[reading.name] = reading.value;
    return values;
  };
  EXPECT_EQ(read(), (std::map<std::string, double>{{"zarn_task_oldest_ready_age_seconds", 0},
                                                   {"zarn_task_queue_depth", 0}}));
  saveTask("VM", saveVM("CREATED").ID, now() - 90s);
  saveTask("VM", saveVM("CREATED").ID, now() - 10s);
  auto claimed = saveTask("VM", saveVM("CREATED").ID, now() - 1h);
  ASSERT_TRUE(repos.tasks.MarkPhase(ctx, claimed.ID, "PROCESSING"));

  auto values = read();
  EXPECT_EQ(values["zarn_task_queue_depth"], 2);
  EXPECT_GE(values["zarn_task_oldest_ready_age_seconds"], 90);
  EXPECT_LT(values["zarn_task_oldest_ready_age_seconds"], 600);
}

TEST(DurationTextTest, WritesDurationsAsTheLogShowsThem) {
  const std::pair<int64_t, std::string> cases[] = {
      {500, "500ms"},        {2000, "2s"},   {90'000, "1m30s"},
      {3'600'000, "1h0m0s"}, {1500, "1.5s"}, {61'250, "1m1.25s"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(durationText(std::chrono::milliseconds(ms)), want);
}

// Writes `n` journal entries (each a change of the feed); the newest change's number.
int64_t journal(store::dqlite::DB& db, const Context& ctx, int n) {
  EXPECT_TRUE(db.exec(
      ctx,
      "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < ?) "
      "INSERT INTO event (id, kind, summary, details, accent, project_id, created_at) "
      "SELECT lower(hex(randomblob(16))), 'k', 's', 'd', 'a', 'p', '2024-01-01 00:00:00+00:00' FROM i",
      {int64_t(n)}));
  auto row = db.queryRow(ctx, "SELECT max(seq) FROM change");
  int64_t newest = 0;
  EXPECT_TRUE(row && row->scan(newest));
  return newest;
}

TEST_F(WorkerTest, PrunesTheChangeFeedInBatchesBeyondItsRetention) {
  store::ChangeRepo changes{db};
  const int64_t newest = journal(*db, ctx, int(ChangeRetention::kBatch) * 2 + 10);
  const ChangeRetention byCount(changes, 24h, 5);
  EXPECT_EQ(byCount.prune(ctx), ChangeRetention::kBatch * 2 + 5) << "batch after batch while they come full";
  EXPECT_EQ(changes.Bounds(ctx)->pruned, newest - 5);

  const int64_t later = journal(*db, ctx, 3);
  const ChangeRetention byAge(changes, 1h, 1000);
  ASSERT_TRUE(
      db->exec(ctx, "UPDATE change SET at = '2024-01-01 00:00:00+00:00' WHERE seq <= ?", {later - 1}));
  start({}, 20ms, 30, &byAge);
  EXPECT_TRUE(eventually([&] { return changes.Bounds(ctx)->pruned == later - 1; })) << "the worker prunes";
}

}  // namespace
}  // namespace zarn::tasks
