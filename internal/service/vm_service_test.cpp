/*
 * Drives VMService against a shared test dqlite node. It covers the per-name winner in FindAll,
 * project visibility, hidden passwords, the task and journal entry written with each change, the
 * project limit under parallel creations, phase-change tasks in UpdateVM and the folding of agent
 * reports. Every test starts from reset tables. Rows are saved straight through the repository so
 * a test can choose their phase, creation time, project and kind. Results are checked by reading
 * back rows, unfinished tasks and journal entries.
 */
#include "internal/service/vm_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/wiring.h"
#include "internal/domain/principal.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/store/errors.h"
#include "internal/testsupport/callers.h"
#include "internal/testsupport/record_ids.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;
using testsupport::as;
using testsupport::idsOf;

class VMServiceTest : public ::testing::Test {
 protected:
  // Tests with case tables call SetUp again for each case, so every case starts from empty tables.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // A row saved directly, so a test sets its phase and creation time.
  store::VMEntity saveRow(const std::string& name, const std::string& phase, Time created,
                          std::optional<std::string> project = "alice", std::string kind = "VM") {
    // The counter is not reset by SetUp, so IDs stay distinct across the cases of one test.
    store::VMEntity e{.ID = "vm-" + std::to_string(++rows),
                      .Kind = std::move(kind),
                      .SpecName = name,
                      .SpecLogin = "root",
                      .SpecPass = "hunter2",
                      .CreatedAt = created,
                      .Phase = phase,
                      .ProjectID = std::move(project)};
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void.
    EXPECT_TRUE(repos.vms.Save(ctx, e));
    return e;
  }
  store::VMEntity saveTwin(const store::VMEntity& owner, const std::string& phase,
                           std::optional<int64_t> port = std::nullopt) {
    // A twin takes its owner's name and creation time, has no project and kind "ComputeVM". The
    // second save adds the owner and the port, which saveRow does not set.
    auto twin = saveRow(owner.SpecName, phase, owner.CreatedAt, std::nullopt, "ComputeVM");
    twin.OwnerID = owner.ID;
    twin.StatusPort = port;
    EXPECT_TRUE(repos.vms.Save(ctx, twin));
    return twin;
  }
  // Each task reads as "resource:rowID", e.g. "VM:" followed by a row ID, as the expectations
  // below build them.
  std::vector<std::string> pendingTasks() { return testsupport::unfinishedTasks(*db); }

  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  app::Repositories repos{db};
  EventService events{repos.events};
  // Room for every VM a test makes.
  ResourcesService resources{repos.vms, HostProbe{.CpuCores = 64}};
  VMService vms{db, repos.vms, repos.tasks, events, resources};
  int rows = 0;
  // One hour back, so the minute offsets the tests add still lie in the past.
  Time t0 = now() - 1h;
};

TEST_F(VMServiceTest, FindAllPicksOneWinnerPerName) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> rows;  // phase, minutes after t0
    size_t winner;                                  // index into rows
  };
  // Traced through phaseRank: in the first case DONE ranks 0 and CREATED 2, so the lower rank wins
  // despite being older. With equal ranks the later CreatedAt wins, and FAILED ranks 0 like DONE.
  const std::vector<Case> cases = {
      {"done beats a later created", {{"CREATED", 5}, {"DONE", 1}}, 1},
      {"both created: the later", {{"CREATED", 1}, {"CREATED", 5}}, 1},
      {"processing beats created", {{"CREATED", 9}, {"PROCESSING", 1}}, 1},
      {"an unknown phase ranks with done", {{"PROCESSING", 9}, {"FAILED", 1}}, 1},
      {"done against unknown: the later", {{"DONE", 1}, {"FAILED", 3}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<store::VMEntity> saved;
    // Every row shares the name "a", so they form one group and FindAll must return exactly one of
    // them.
    for (const auto& [phase, minutes] : c.rows) saved.push_back(saveRow("a", phase, t0 + minutes * 1min));
    auto listed = vms.FindAll(as("alice"));
    ASSERT_EQ(idsOf(listed).size(), 1u);
    EXPECT_EQ(idsOf(listed)[0], saved[c.winner].ID);
  }
}

TEST_F(VMServiceTest, FindAllListsTheTenNewestNamesNewestFirst) {
  std::vector<std::string> expected;
  for (int i = 0; i < 11; ++i) {
    auto row = saveRow("vm" + std::to_string(i), "DONE", t0 + i * 1min);
    // Eleven names with rising times. kListLimit of 10 drops vm0, the oldest, and prepending
    // builds the newest-first order FindAll returns.
    if (i > 0) expected.insert(expected.begin(), row.ID);
  }
  EXPECT_EQ(idsOf(vms.FindAll(as("alice"))), expected);
}

TEST_F(VMServiceTest, UsersSeeTheirOwnProjectAndAdministratorsEveryOne) {
  auto alices = saveRow("a", "DONE", t0);
  auto bobs = saveRow("b", "DONE", t0 + 1min, "bob");
  auto twin = saveTwin(bobs, "DONE");
  saveRow("orphan", "DONE", t0 + 2min, std::nullopt);  // no project: only an administrator sees it

  EXPECT_EQ(idsOf(vms.FindAll(as("alice"))), std::vector<std::string>{alices.ID});
  EXPECT_EQ(idsOf(vms.FindAll(as("bob"))), std::vector<std::string>{bobs.ID});
  // Three rows: both users' VMs and the project-less one. The twin has kind "ComputeVM", which the
  // listing by kind "VM" does not read.
  EXPECT_EQ(idsOf(vms.FindAll(as("root", domain::RoleAdmin))).size(), 3u);

  auto denied = vms.GetVM(as("alice"), bobs.ID);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(is(denied.error(), store::ErrNotFound));
  EXPECT_TRUE(vms.GetVM(as("root", domain::RoleAdmin), bobs.ID));

  // A twin is no user VM, not even for an administrator: he can neither read nor delete it.
  for (auto op :
       {+[](const VMService& s, const Context& c, const std::string& id) { return s.GetVM(c, id); },
        +[](const VMService& s, const Context& c, const std::string& id) { return s.Delete(c, id); }}) {
    // Unary plus turned each captureless lambda into a function pointer, so GetVM and Delete fit
    // one initializer list.
    auto twinCall = op(vms, as("root", domain::RoleAdmin), twin.ID);
    ASSERT_FALSE(twinCall);
    EXPECT_TRUE(is(twinCall.error(), store::ErrNotFound));
  }
  // The whole twin is compared, to show the refused Delete wrote nothing to it.
  EXPECT_EQ(*repos.vms.FindByID(ctx, twin.ID), twin);

  for (auto op : {+[](const VMService& s, const Context& c, const std::string& id) { return s.Delete(c, id); },
                  +[](const VMService& s, const Context& c, const std::string& id) {
                    return s.UpdateVM(c, domain::VM{.Status = {.ID = id, .Phase = "CREATED"}});
                  }}) {
    // UpdateVM reads through findVisible too, so the other project's row reads as not found before
    // any phase check runs.
    auto refused = op(vms, as("alice"), bobs.ID);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), store::ErrNotFound));
  }
  EXPECT_EQ(*repos.vms.FindByID(ctx, bobs.ID), bobs) << "another user's calls change nothing";
  // No refused call queued a task.
  EXPECT_TRUE(pendingTasks().empty());
}

TEST_F(VMServiceTest, PasswordsReachOnlyTheAgent) {
  const auto alice = as("alice");
  auto created = vms.Create(alice, domain::VM{.Spec = {.Name = "web-1", .Login = "root", .Password = "hunter2"}});
  ASSERT_TRUE(created);
  const std::string id = created->Status.ID;
  auto row = repos.vms.FindByID(ctx, id);
  ASSERT_TRUE(row);
  // Create keeps the password in the row, while every user-facing answer below returns it empty.
  EXPECT_EQ(row->SpecPass, "hunter2") << "stored unchanged";

  EXPECT_EQ(created->Spec.Password, "");
  EXPECT_EQ(vms.FindAll(alice)->at(0).Spec.Password, "");
  EXPECT_EQ(vms.GetVM(alice, id)->Spec.Password, "");
  EXPECT_EQ(vms.UpdateVM(alice, domain::VM{.Status = {.ID = id, .Phase = "CREATED"}})->Spec.Password, "");
  EXPECT_EQ(vms.Delete(alice, id)->Spec.Password, "");

  // A twin is saved by hand, since GetAllComputeVMs reads only rows of kind "ComputeVM".
  saveTwin(*row, "CREATED");
  auto twins = vms.GetAllComputeVMs(ctx);
  ASSERT_TRUE(twins);
  ASSERT_EQ(twins->size(), 1u);
  EXPECT_EQ(twins->at(0).Spec.Password, "hunter2");
  EXPECT_EQ(twins->at(0).OwnerID, id);
}

TEST_F(VMServiceTest, CreateAndDeleteSaveTheRowItsTaskAndItsEntry) {
  const auto alice = as("alice");
  // Status, ID, port and owner are filled in to show that Create reads only Spec.
  auto created = vms.Create(alice, domain::VM{.Spec = {.Name = "web-1", .MemoryMb = 512, .CPUCores = 2},
                                              .Status = {.ID = "chosen", .Port = 22, .Phase = "DONE"},
                                              .OwnerID = "someone"});
  ASSERT_TRUE(created);
  auto row = repos.vms.FindByID(ctx, created->Status.ID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Phase, "CREATED") << "status and owner of the input are ignored";
  EXPECT_FALSE(row->StatusPort);
  EXPECT_FALSE(row->OwnerID);
  EXPECT_EQ(row->ProjectID, "alice");
  EXPECT_EQ(row->SpecMemory, 512);
  // Create queued exactly one task, naming the new row.
  EXPECT_EQ(pendingTasks(), std::vector<std::string>{"VM:" + row->ID});

  ASSERT_TRUE(vms.Delete(alice, row->ID));
  ASSERT_TRUE(vms.Delete(alice, row->ID)) << "a second deletion repeats every step";
  auto deleting = repos.vms.FindByID(ctx, row->ID);
  EXPECT_EQ(deleting->Phase, "PROCESSING");
  EXPECT_TRUE(deleting->DeletedAt);
  // One task from Create and one from each Delete: save does not check for a pending task, so the
  // repeated deletion adds its own.
  EXPECT_EQ(pendingTasks().size(), 3u);

  auto journal = repos.events.FindAll(ctx, "alice", 10);
  ASSERT_TRUE(journal);
  // Three entries: the creation and two deletions. The list is newest first, so back() is the
  // creation.
  ASSERT_EQ(journal->size(), 3u);
  const auto& create = journal->back();  // newest first
  EXPECT_EQ(create.Kind, "vm.create");
  EXPECT_EQ(create.Summary, "Создана VM web-1");
  EXPECT_EQ(create.Details, "Виртуальная машина web-1 успешно создана");
  EXPECT_EQ(create.Accent, "primary");
  const auto& del = journal->front();
  EXPECT_EQ(del.Kind, "vm.delete");
  EXPECT_EQ(del.Summary, "ВМ перешла в режим удаления");
  EXPECT_EQ(del.Details, "Виртуальная машина перешла в режим удаления");
  EXPECT_EQ(del.Accent, "warn");

  // The background context carries no principal, so Create fails before it writes anything.
  auto anonymous = vms.Create(ctx, domain::VM{.Spec = {.Name = "web-2"}});
  ASSERT_FALSE(anonymous);
  EXPECT_TRUE(is(anonymous.error(), domain::ErrNoPrincipal));
}

// A project's creations take turns from their checks to their write, so however many run at once
// they stay within the limit, and a refused one leaves nothing behind.
TEST_F(VMServiceTest, ParallelCreationsStayWithinTheProjectLimit) {
  // A limit of three against six creations in the same project.
  VMService limited{db, repos.vms, repos.tasks, events, resources, ProjectLimits{.VMs = 3}};
  constexpr int kCreations = 6;
  // Pre-filled with a failure, so a thread that never answered counts as refused.
  std::vector<Result<domain::VM>> answers(kCreations, fail("not answered"));
  std::vector<std::thread> creators;
  for (int i = 0; i < kCreations; ++i) {
    creators.emplace_back([&, i] {
      // Each thread writes only its own slot of answers, so the threads share no writable element.
      answers[i] = limited.Create(as("alice"), domain::VM{.Spec = {.Name = "web-" + std::to_string(i)}});
    });
  }
  for (auto& c : creators) c.join();

  const auto created = testsupport::createdIDs(answers, ErrProjectLimit);
  // Three creations got through; the rows, tasks and journal entries below also number three, so
  // the refused ones left nothing.
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(testsupport::rowIDs(repos.vms.FindAllByKindAndProject(ctx, "VM", "alice")), created);
  EXPECT_EQ(pendingTasks().size(), 3u);
  EXPECT_EQ(repos.events.FindAll(ctx, "alice", 10)->size(), 3u);
}

TEST_F(VMServiceTest, UpdateQueuesATaskOnlyForANewPhase) {
  auto vm = saveRow("a", "DONE", t0);
  const auto alice = as("alice");

  // Same phase as stored, so UpdateVM only saves the port and queues no task.
  auto samePhase = vms.UpdateVM(alice, domain::VM{.Status = {.ID = vm.ID, .Port = 2202, .Phase = "DONE"}});
  ASSERT_TRUE(samePhase);
  EXPECT_EQ(samePhase->Status.Port, 2202);
  EXPECT_TRUE(pendingTasks().empty());

  // DONE to CREATED passes checkWayForward because the row has no twin. Leaving Port out clears
  // the stored port through setObservedState.
  auto newPhase = vms.UpdateVM(
      alice, domain::VM{.Status = {.ID = vm.ID, .UpdatedAt = "2025-03-01T10:00:00", .Phase = "CREATED"}});
  ASSERT_TRUE(newPhase);
  EXPECT_FALSE(newPhase->Status.Port) << "an absent port clears it";
  // The parsed update time comes back formatted with microseconds.
  EXPECT_EQ(newPhase->Status.UpdatedAt, "2025-03-01T10:00:00.000000");
  EXPECT_EQ(pendingTasks(), std::vector<std::string>{"VM:" + vm.ID});
}

TEST_F(VMServiceTest, BatchReportWritesOnlyChangedTwinsAndRepeatsUnnamedVMsOnce) {
  auto running = saveRow("run", "PROCESSING", t0);
  auto twin = saveTwin(running, "PROCESSING", 2201);
  auto unnamed = saveRow("gone", "PROCESSING", t0, "bob");

  // The agent names the running VM with its current phase and port: nothing to write, no task.
  auto same = vms.UpdateComputeVMsBatch(
      ctx, {domain::VM{.Status = {.ID = twin.ID, .Port = 2201, .Phase = "PROCESSING"}, .OwnerID = running.ID},
            domain::VM{.Status = {.ID = "no-such-twin", .Phase = "DONE"}, .OwnerID = "x"}});
  EXPECT_TRUE(idsOf(same).empty());
  // The report names the running VM only through its twin, with unchanged state, so it gets no
  // task. The PROCESSING VM of the other project, named by no twin, is queued. The entry for an
  // unknown twin writes nothing.
  EXPECT_EQ(pendingTasks(), std::vector<std::string>{"VM:" + unnamed.ID});
  EXPECT_EQ(*repos.vms.FindByID(ctx, twin.ID), twin);

  // Another report while that task waits adds none; a changed twin is written, with its task.
  auto changed = vms.UpdateComputeVMsBatch(
      ctx, {domain::VM{.Status = {.ID = twin.ID, .Port = 2201, .Phase = "DONE"}, .OwnerID = running.ID}});
  ASSERT_EQ(idsOf(changed), std::vector<std::string>{twin.ID});
  EXPECT_EQ(changed->at(0).Spec.Password, "hunter2");
  EXPECT_EQ(changed->at(0).Status.Phase, "DONE");
  EXPECT_GT(repos.vms.FindByID(ctx, twin.ID)->UpdatedAt, twin.UpdatedAt);
  // The changed twin gets its own task under "ComputeVM". The unnamed VM still has one pending, so
  // it gains no second task.
  EXPECT_EQ(pendingTasks(), (std::vector<std::string>{"VM:" + unnamed.ID, "ComputeVM:" + twin.ID}));

  // Once the waiting task has ended, the next report queues again.
  ASSERT_TRUE(db->exec(ctx, "UPDATE task SET phase = 'DONE'"));
  auto empty = vms.UpdateComputeVMsBatch(ctx, {});
  EXPECT_TRUE(idsOf(empty).empty());
  auto requeued = pendingTasks();
  std::sort(requeued.begin(), requeued.end());
  // The empty report names neither VM, and both are still PROCESSING, so each one is queued once
  // more.
  auto expected = std::vector<std::string>{"VM:" + running.ID, "VM:" + unnamed.ID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requeued, expected);
}

// A report names a VM only through its twin; a VM it leaves out is looked at again only where a
// handler can move it on. Settled VMs would otherwise gain a finished task on every report.
TEST_F(VMServiceTest, AReportLooksAgainOnlyAtUnnamedVMsAHandlerCanMoveOn) {
  struct Case {
    std::string phase;
    bool deleted;
    bool queued;
  };
  // Traced: a deleted row is queued even in DONE, because its deletion still has to be carried
  // out. DONE, FAILED or an unknown phase without a deletion get no task, and CREATED or
  // PROCESSING always do.
  const Case cases[] = {{"CREATED", false, true},  {"PROCESSING", false, true}, {"PROCESSING", true, true},
                        {"DONE", true, true},      {"DONE", false, false},      {"FAILED", false, false},
                        {"whatever", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase + (c.deleted ? " deleted" : ""));
    SetUp();
    auto vm = saveRow("web", c.phase, t0);
    if (c.deleted) {
      vm.DeletedAt = t0;
      // DeletedAt is set on the copy and saved again, because saveRow has no parameter for it.
      ASSERT_TRUE(repos.vms.Save(ctx, vm));
    }
    ASSERT_TRUE(vms.UpdateComputeVMsBatch(ctx, {}));
    EXPECT_EQ(pendingTasks(),
              c.queued ? std::vector<std::string>{"VM:" + vm.ID} : std::vector<std::string>{});
  }
}

// The twin of a VM being deleted goes while a report naming it is folded in. The report read the
// twin before; writing it must not bring the twin back, or the VM would wait for it for ever.
TEST_F(VMServiceTest, AReportFoldedAfterItsTwinWentLeavesItGone) {
  auto vm = saveRow("web", "PROCESSING", t0);
  auto twin = saveTwin(vm, "DONE", 2201);
  // The repository, with the deletion's handler removing the twin right after the report read it.
  struct DeletedMeanwhile {
    const store::VMRepo& repo;
    std::string owner;
    auto FindIDsInPhasesOrDeleted(const Context& ctx, std::string_view kind, std::string_view phase,
                                  std::string_view otherPhase) const {
      return repo.FindIDsInPhasesOrDeleted(ctx, kind, phase, otherPhase);
    }
    auto FindReportedStates(const Context& ctx, std::string_view kind) const {
      // The states are read first and the twin is deleted afterwards, so the fold works on a state
      // whose row is already gone.
      auto states = repo.FindReportedStates(ctx, kind);
      EXPECT_TRUE(repo.DeleteByOwnerID(ctx, owner));
      return states;
    }
    auto UpdateReportedState(const Context& ctx, store::dqlite::Tx& tx, const store::VMReportedState& state,
                             Time at, std::string_view phase) const {
      return repo.UpdateReportedState(ctx, tx, state, at, phase);
    }
  };
  // The comparator always answers true, so any named twin would be written. An empty result can
  // then come only from the twin being gone.
  const auto fold = twinsByID<DeletedMeanwhile, store::VMReportedState, domain::VM>(
      "VM", "ComputeVM",
      [](store::VMReportedState& state, const domain::VM& r) { state.Phase = r.Status.Phase; },
      [](const store::VMReportedState&, const store::VMReportedState&) { return true; });

  auto written =
      foldReport(ctx, DeletedMeanwhile{repos.vms, vm.ID}, ReportWrites(db, repos.tasks), fold,
                 std::vector<domain::VM>{
                     {.Status = {.ID = twin.ID, .Port = 2201, .Phase = "PROCESSING"}, .OwnerID = vm.ID}});
  ASSERT_TRUE(written);
  // Nothing is reported as written, and the twin still reads as not found below, so the update did
  // not bring it back.
  EXPECT_TRUE(written->empty());
  EXPECT_TRUE(is(repos.vms.FindByID(ctx, twin.ID).error(), store::ErrNotFound));
  // No task was queued for the vanished twin, and none for its VM.
  EXPECT_TRUE(pendingTasks().empty());
}

}  // namespace
}  // namespace zarn::service
