// The VM handlers as the dispatcher runs them: a task names a row, the row's phase picks the step.
#include "internal/store/errors.h"
#include "internal/tasks/tasks_test_fixture.h"

namespace zarn::tasks {
namespace {

// Adds a dispatcher over the fixture's deps and helpers to reread rows, find twins and stage
// deletions.
class VMHandlersTest : public TasksTest {
 protected:
  // Dispatches one task for the row, as the worker would.
  Status dispatchFor(const std::string& resource, const std::string& id) {
    return dispatcher.Dispatch(ctx, saveTask(resource, id));
  }
  // After a failed lookup it returns an empty VMEntity, so the test goes on with the failure
  // recorded instead of dereferencing an error.
  store::VMEntity reread(const std::string& id) {
    auto row = vms.FindByID(ctx, id);
    EXPECT_TRUE(row) << id;
    return row ? *row : store::VMEntity{};
  }
  // Twins are ComputeVM rows whose OwnerID equals the VM's ID; filtering every such row keeps the
  // count exact when other VMs have twins.
  std::vector<store::VMEntity> twinsOf(const std::string& ownerID) {
    auto rows = vms.FindAllByKind(ctx, "ComputeVM");
    EXPECT_TRUE(rows);
    std::vector<store::VMEntity> out;
    for (auto& row : *rows) {
      if (row.OwnerID == ownerID) out.push_back(row);
    }
    return out;
  }
  store::VMEntity saveTwin(const store::VMEntity& owner, const std::string& phase,
                           std::optional<int64_t> port) {
    store::VMEntity twin{.ID = *store::newUUID(),
                         .Kind = "ComputeVM",
                         .SpecName = owner.SpecName,
                         .StatusPort = port,
                         .CreatedAt = now(),
                         .Phase = phase,
                         .OwnerID = owner.ID};
    EXPECT_TRUE(vms.Save(ctx, twin));
    return twin;
  }
  // Deletion is staged as DeletedAt set with the phase at PROCESSING, the key under which the VM's
  // deletion step is registered.
  store::VMEntity markDeleting(store::VMEntity vm) {
    vm.Phase = "PROCESSING";
    vm.DeletedAt = now();
    EXPECT_TRUE(vms.Save(ctx, vm));
    return vm;
  }

  Dispatcher dispatcher = NewDispatcher(deps);
};

TEST_F(VMHandlersTest, CreationMakesExactlyOneTwinWithTheVMsSpec) {
  auto vm = saveVM("CREATED");
  // Values other than the defaults, so the tie comparison below checks that twinOf copied each
  // field.
  vm.SpecMemory = 1024;
  vm.SpecCPU = 2;
  vm.SpecPercent = 50;
  vm.SpecLogin = "root";
  vm.SpecPass = "hunter2";
  ASSERT_TRUE(vms.Save(ctx, vm));

  ASSERT_TRUE(dispatchFor("VM", vm.ID));
  EXPECT_EQ(reread(vm.ID).Phase, "PROCESSING");
  auto twins = twinsOf(vm.ID);
  ASSERT_EQ(twins.size(), 1u);
  const auto& twin = twins[0];
  EXPECT_EQ(twin.Phase, "CREATED");
  EXPECT_EQ(
      std::tie(twin.SpecName, twin.SpecMemory, twin.SpecCPU, twin.SpecPercent, twin.SpecLogin, twin.SpecPass),
      std::tie(vm.SpecName, vm.SpecMemory, vm.SpecCPU, vm.SpecPercent, vm.SpecLogin, vm.SpecPass));
  // twinOf never sets ProjectID, so the twin has none.
  EXPECT_FALSE(twin.ProjectID);
  // Log lines are matched as msg="..." followed by the key=value fields in order.
  EXPECT_NE(logs.text().find("msg=\"VM moved to PROCESSING\" id=" + vm.ID), std::string::npos) << logs.text();
  EXPECT_NE(logs.text().find("msg=\"created compute vm\" id=" + twin.ID + " owner=" + vm.ID),
            std::string::npos);

  // The handler runs again for the same VM with its twin made (an update back to "CREATED", or
  // a stop between the two steps, after which the task is claimed again): still one twin, and
  // the VM moves on.
  vm = reread(vm.ID);
  // Back in CREATED the creation step runs again; handToAgent has to find the existing twin
  // instead of making a second.
  vm.Phase = "CREATED";
  ASSERT_TRUE(vms.Save(ctx, vm));
  ASSERT_TRUE(dispatchFor("VM", vm.ID));
  EXPECT_EQ(twinsOf(vm.ID).size(), 1u);
  EXPECT_EQ(reread(vm.ID).Phase, "PROCESSING");

  // The agent takes the twin up.
  ASSERT_TRUE(dispatchFor("ComputeVM", twin.ID));
  // The ComputeVM CREATED step moves the twin itself to PROCESSING.
  EXPECT_EQ(reread(twin.ID).Phase, "PROCESSING");
  EXPECT_NE(logs.text().find("msg=\"ComputeVM moved to PROCESSING\" id=" + twin.ID), std::string::npos);
}

// The worker read the VM before its user asked for the deletion and hands it over after: the
// deletion stays, and its own task removes the twin this step made.
TEST_F(VMHandlersTest, HandingOverNeverWritesAwayADeletionAskedMeanwhile) {
  HandlerTable table;
  registerVMHandlers(table, deps);
  const auto read = saveVM("CREATED");
  const auto deleting = markDeleting(read);
  ResourceRow stale = read;
  // The CREATED step runs on the stale row: it makes a twin but must not overwrite the deleting
  // VM.
  ASSERT_TRUE(table.at(Key{"VM", "CREATED"})(ctx, stale));
  EXPECT_EQ(reread(read.ID), deleting);
  ASSERT_EQ(twinsOf(read.ID).size(), 1u);

  // The stored row is PROCESSING with DeletedAt, so dispatch picks finishDeletion, whose first
  // pass removes the twin.
  EXPECT_TRUE(dispatchFor("VM", read.ID));
  EXPECT_TRUE(twinsOf(read.ID).empty());
  EXPECT_EQ(logs.text().find("msg=\"VM moved to PROCESSING\""), std::string::npos);
}

TEST_F(VMHandlersTest, DeletionRemovesTheTwinThenTheVMOnceNoAttachmentNamesIt) {
  auto provisioning = saveVM("PROCESSING");
  ASSERT_TRUE(dispatchFor("VM", provisioning.ID));
  // finishDeletion returns at once without DeletedAt, so a VM that is only being provisioned stays
  // unchanged.
  EXPECT_EQ(reread(provisioning.ID), provisioning) << "a VM being provisioned is left alone";

  auto vm = markDeleting(saveVM("DONE"));
  saveTwin(vm, "DONE", 2201);
  store::AttachmentEntity attachment{.ID = *store::newUUID(),
                                     .Kind = "Attachment",
                                     .SpecVMID = vm.ID,
                                     .SpecDiskID = "disk",
                                     .CreatedAt = now(),
                                     .Phase = "DONE"};
  ASSERT_TRUE(attachments.Save(ctx, attachment));
  auto held = saveTask("VM", vm.ID);
  auto waiting = dispatcher.Dispatch(ctx, held);
  EXPECT_TRUE(is(waiting.error(), ErrMustBeRepeated));
  // With an attachment left, the step waits, and the wait reason names the attachment's ID.
  EXPECT_EQ(waiting.error().message(), "attachment " + attachment.ID + " to be detached");
  EXPECT_EQ(twinsOf(vm.ID).size(), 1u);

  ASSERT_TRUE(attachments.DeleteByID(ctx, attachment.ID));
  // First pass after the detachment: a twin is still found, so only the twin is deleted and the VM
  // row stays.
  ASSERT_TRUE(dispatchFor("VM", vm.ID));
  EXPECT_TRUE(twinsOf(vm.ID).empty());
  EXPECT_EQ(reread(vm.ID).Phase, "PROCESSING") << "the VM waits for the agent to stop reporting it";

  // Second pass: the twin lookup gives ErrNotFound, so the VM row itself is deleted.
  ASSERT_TRUE(dispatchFor("VM", vm.ID));
  EXPECT_TRUE(is(vms.FindByID(ctx, vm.ID).error(), store::ErrNotFound));
}

TEST_F(VMHandlersTest, TwinDoneCopiesThePortOnceAndNeverUndoesADeletion) {
  struct Case {
    std::string name;
    std::string ownerPhase;
    bool deleting;
    std::string wantPhase;
    std::optional<int64_t> wantPort;
    std::optional<std::string> ownerError;
  };
  // Traced: a PROCESSING owner with port 22 and a DONE twin with 2201 ends DONE with 2201; an
  // owner already DONE or with DeletedAt keeps 22 and its phase; a FAILED owner becomes DONE with
  // 2201 and loses "no room".
  const Case cases[] = {
      {"provisioning owner becomes done", "PROCESSING", false, "DONE", 2201},
      {"done owner keeps its port", "DONE", false, "DONE", 22},
      {"deleting owner stays deleting", "PROCESSING", true, "PROCESSING", 22},
      {"failed owner becomes done without its error", "FAILED", false, "DONE", 2201, "no room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = saveVM(c.ownerPhase);
    owner.StatusPort = 22;
    owner.ErrorMessage = c.ownerError;
    if (c.deleting) owner.DeletedAt = now();
    ASSERT_TRUE(vms.Save(ctx, owner));
    auto twin = saveTwin(owner, "DONE", 2201);
    ASSERT_TRUE(dispatchFor("ComputeVM", twin.ID));
    auto after = reread(owner.ID);
    EXPECT_EQ(after.Phase, c.wantPhase);
    EXPECT_EQ(after.StatusPort, c.wantPort);
    EXPECT_EQ(after.DeletedAt.has_value(), c.deleting);
    // Every case ends without an error message: copyResult resets it, and the other owners never
    // had one.
    EXPECT_FALSE(after.ErrorMessage);
  }
  // None of the four cases above made the step fail.
  EXPECT_TRUE(logs.lines("handler failed").empty()) << logs.text();

  // The owner ID is cleared after saving, so copyResult fails with ErrNoOwner.
  auto orphan = saveTwin(store::VMEntity{.ID = "gone"}, "DONE", 1);
  orphan.OwnerID.reset();
  ASSERT_TRUE(vms.Save(ctx, orphan));
  // The step's failure is logged as "handler failed", yet Dispatch still succeeds, so the task
  // ends instead of repeating.
  ASSERT_TRUE(dispatchFor("ComputeVM", orphan.ID));
  // OwnerID names "gone", a row never saved, so the owner lookup fails with not found.
  auto missingOwner = saveTwin(store::VMEntity{.ID = "gone"}, "DONE", 1);
  ASSERT_TRUE(dispatchFor("ComputeVM", missingOwner.ID));
  auto failures = logs.lines("handler failed");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("err=\"compute vm has no owner\""), std::string::npos) << failures[0];
  // The failures are logged in dispatch order, each with its error text.
  EXPECT_NE(failures[1].find("err=\"not found\""), std::string::npos) << failures[1];
}

}  // namespace
}  // namespace zarn::tasks
