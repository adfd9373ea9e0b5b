#include "internal/tasks/dispatcher.h"

#include "internal/metrics/metrics.h"
#include "internal/tasks/tasks_test_fixture.h"
#include "internal/testsupport/samples.h"

namespace zarn::tasks {
namespace {

using DispatcherTest = TasksTest;

TEST_F(DispatcherTest, OutcomesOfDispatch) {
  const Error handlerError("disk is on fire");
  HandlerTable handlers{
      {{"VM", "CREATED"}, [](const Context&, ResourceRow&) { return Status{}; }},
      {{"VM", "PROCESSING"}, [](const Context&, ResourceRow&) { return Status(fail(ErrMustBeRepeated)); }},
      {{"VM", "DELETING"},
       [](const Context&, ResourceRow&) { return Status(waitFor("attachment 1 to be detached")); }},
      {{"VM", "EXTENDING"}, [&](const Context&, ResourceRow&) { return Status(fail(handlerError)); }},
  };
  metrics::Metrics metrics;
  Dispatcher dispatcher(deps, handlers, &metrics.tasks());
  struct Case {
    std::string resource, rowPhase;
    bool rowExists;
    const Error* answer;  // none: the task is done
    std::string logLine;
    std::string message = {};  // of the answer; the answer's own without one
  };
  const Case cases[] = {
      {"VM", "CREATED", true, nullptr, ""},
      {"VM", "PROCESSING", true, &ErrMustBeRepeated, ""},
      // What the handler waits for reaches the worker.
      {"VM", "DELETING", true, &ErrMustBeRepeated, "", "attachment 1 to be detached"},
      {"VM", "EXTENDING", true, nullptr,
       "level=ERROR msg=\"handler failed\" id=%ID% resource=VM phase=EXTENDING err=\"disk is on fire\""},
      {"VM", "DONE", true, nullptr, "level=INFO msg=\"no handler for key, skipping\" resource=VM phase=DONE"},
      // A row that is gone ends a deletion's later tasks: no error, and the task goes.
      {"VM", "CREATED", false, &ErrRowGone,
       "level=INFO msg=\"task resolve failed\" id=%ID% resource=VM err=\"not found\""},
      {"Volcano", "CREATED", true, nullptr,
       "level=ERROR msg=\"task resolve failed\" id=%ID% resource=Volcano err=\"unknown resource: Volcano\""},
  };
  for (const auto& c : cases) {
    std::string before = logs.text();
    std::string rowID = c.rowExists ? saveVM(c.rowPhase).ID : *store::newUUID();
    auto task = saveTask(c.resource, rowID);
    auto st = dispatcher.Dispatch(ctx, task);
    ASSERT_EQ(st.has_value(), c.answer == nullptr) << c.resource << " " << c.rowPhase;
    if (!st) {
      EXPECT_TRUE(is(st.error(), *c.answer)) << st.error().message();
      EXPECT_EQ(st.error().message(), c.message.empty() ? c.answer->message() : c.message);
    }
    std::string logged = logs.text().substr(before.size());
    if (c.logLine.empty()) {
      EXPECT_EQ(logged, "") << c.rowPhase;
    } else {
      std::string want = c.logLine;
      if (auto at = want.find("%ID%"); at != std::string::npos) want.replace(at, 4, task.ID);
      EXPECT_NE(logged.find(want), std::string::npos) << logged;
    }
  }
  // Failures are the ERROR lines; a resource outside the table counts under one label.
  const std::string scraped = metrics.scrape();
  EXPECT_EQ(testsupport::sampleValue(scraped, R"(zarn_tasks_failed_total{resource="VM"})"), 1);
  EXPECT_EQ(testsupport::sampleValue(scraped, R"(zarn_tasks_failed_total{resource="other"})"), 1);
  EXPECT_EQ(scraped.find("Volcano"), std::string::npos);
}

// A step that fails because the process stops is no error and does not finish the task: the
// row may be unread, or the handler cut off halfway.
TEST_F(DispatcherTest, AStopCutsATaskShortQuietly) {
  auto [running, stop] = ctx.withCancel();
  HandlerTable handlers{{{"VM", "CREATED"}, [&, stop = stop](const Context& c, ResourceRow& row) -> Status {
                           stop();
                           return vms.Save(c, std::get<store::VMEntity>(row));
                         }}};
  Dispatcher dispatcher(deps, handlers);
  auto task = saveTask("VM", saveVM("CREATED").ID);
  auto cutOffHandler = dispatcher.Dispatch(running, task);
  ASSERT_FALSE(cutOffHandler);
  EXPECT_TRUE(is(cutOffHandler.error(), ErrCanceled)) << cutOffHandler.error().message();
  auto cutOffRead = dispatcher.Dispatch(running, task);  // the context has ended before the read
  ASSERT_FALSE(cutOffRead);
  EXPECT_TRUE(is(cutOffRead.error(), ErrCanceled)) << cutOffRead.error().message();
  EXPECT_EQ(logs.text(), "");
}

// The key's resource is the task's, whatever the row's own kind.
TEST_F(DispatcherTest, KeyUsesTheTaskResourceNotTheRowKind) {
  std::string seen;
  HandlerTable handlers{{{"VM", "CREATED"}, [&](const Context&, ResourceRow& row) {
                           seen = std::get<store::VMEntity>(row).Kind;
                           return Status{};
                         }}};
  Dispatcher dispatcher(deps, handlers);
  store::VMEntity twin = saveVM("CREATED");
  twin.Kind = "ComputeVM";
  ASSERT_TRUE(vms.Save(ctx, twin));
  ASSERT_TRUE(dispatcher.Dispatch(ctx, saveTask("VM", twin.ID)));
  EXPECT_EQ(seen, "ComputeVM");
}

// A family registers through on<>(): each handler gets the row as its own type, may change and
// save it, and its answer reaches the worker as a plain handler's would.
TEST_F(DispatcherTest, TypedHandlersReceiveTheirOwnRow) {
  HandlerTable handlers;
  std::string seenVM;
  on<store::VMEntity>(handlers, "ComputeVM", "CREATED", [&](const Context&, store::VMEntity& vm) -> Status {
    seenVM = vm.ID;
    return fail(ErrMustBeRepeated);
  });
  on<store::BlockDeviceEntity>(handlers, "Disk", "DELETING",
                               [&](const Context& c, store::BlockDeviceEntity& disk) {
                                 disk.Phase = "DELETED";
                                 return deps.Disks.Save(c, disk);
                               });
  Dispatcher dispatcher(deps, handlers);

  store::VMEntity vm = saveVM("CREATED");
  auto repeated = dispatcher.Dispatch(ctx, saveTask("ComputeVM", vm.ID));
  EXPECT_TRUE(!repeated && is(repeated.error(), ErrMustBeRepeated));
  EXPECT_EQ(seenVM, vm.ID);

  store::BlockDeviceEntity disk{.ID = *store::newUUID(),
                                .Kind = "Disk",
                                .SpecName = "data",
                                .SpecSizeGb = 1,
                                .CreatedAt = now(),
                                .Phase = "DELETING",
                                .LvName = "lv-data"};
  ASSERT_TRUE(disks.Save(ctx, disk));
  ASSERT_TRUE(dispatcher.Dispatch(ctx, saveTask("Disk", disk.ID)));
  auto stored = disks.FindByID(ctx, disk.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Phase, "DELETED");
  EXPECT_EQ(logs.text(), "") << "neither handler failed";
}

}  // namespace
}  // namespace zarn::tasks
