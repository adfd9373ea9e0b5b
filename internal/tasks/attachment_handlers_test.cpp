// The attachment handlers as the dispatcher runs them: a task names a row, the row's phase picks the step.
#include <cstring>

#include "internal/store/errors.h"
#include "internal/tasks/tasks_test_fixture.h"

namespace zarn::tasks {
namespace {

// Helpers that save rows straight through the repositories and dispatch a task for one row, so
// each test sets up phases, runs a single step and then reads back what it wrote.
class AttachmentHandlersTest : public TasksTest {
 protected:
  // Saves a task naming the resource and id, then runs it; the status is the step's, for example
  // ErrMustBeRepeated when a step waits.
  Status dispatchFor(const std::string& resource, const std::string& id) {
    return dispatcher.Dispatch(ctx, saveTask(resource, id));
  }
  // The disk's name "data" is what a twin carries in SpecDiskID, because the agent knows disks by
  // name.
  store::BlockDeviceEntity saveDisk(const std::string& phase) {
    store::BlockDeviceEntity disk{.ID = *store::newUUID(),
                                  .Kind = "Disk",
                                  .SpecName = "data",
                                  .CreatedAt = now(),
                                  .Phase = phase,
                                  .ProjectID = "alice"};
    EXPECT_TRUE(disks.Save(ctx, disk));
    return disk;
  }
  // vmID and diskID need not name stored rows, so the waiting cases can point at ids that nothing
  // holds.
  store::AttachmentEntity saveAttachment(const std::string& vmID, const std::string& diskID,
                                         const std::string& phase) {
    store::AttachmentEntity a{.ID = *store::newUUID(),
                              .Kind = "Attachment",
                              .SpecVMID = vmID,
                              .SpecDiskID = diskID,
                              .SpecDeviceName = "vdb",
                              .CreatedAt = now(),
                              .Phase = phase,
                              .ProjectID = "alice"};
    EXPECT_TRUE(attachments.Save(ctx, a));
    return a;
  }
  // Twin with SpecDiskID "data" to match saveDisk's name, OwnerID set to the owner, and no
  // ProjectID.
  store::AttachmentEntity saveTwin(const store::AttachmentEntity& owner, const std::string& phase) {
    store::AttachmentEntity twin{.ID = *store::newUUID(),
                                 .Kind = "ComputeAttachment",
                                 .SpecVMID = owner.SpecVMID,
                                 .SpecDiskID = "data",
                                 .CreatedAt = now(),
                                 .Phase = phase,
                                 .OwnerID = owner.ID};
    EXPECT_TRUE(attachments.Save(ctx, twin));
    return twin;
  }
  // A failed lookup of any kind gives nullopt, so a removed row and a read error look alike here.
  std::optional<store::AttachmentEntity> reread(const std::string& id) {
    auto row = attachments.FindByID(ctx, id);
    return row ? std::optional(*row) : std::nullopt;
  }
  // Reads every ComputeAttachment row and keeps those whose OwnerID equals the owner's id.
  std::vector<store::AttachmentEntity> twinsOf(const std::string& ownerID) {
    auto rows = attachments.FindAllByKind(ctx, "ComputeAttachment");
    EXPECT_TRUE(rows);
    std::erase_if(*rows, [&](const auto& row) { return row.OwnerID != ownerID; });
    return *rows;
  }
  // The shape finishDetach acts on: PROCESSING with SpecDeletedAt set.
  store::AttachmentEntity markDeleting(store::AttachmentEntity a) {
    a.Phase = "PROCESSING";
    a.SpecDeletedAt = now();
    EXPECT_TRUE(attachments.Save(ctx, a));
    return a;
  }

  Dispatcher dispatcher = NewDispatcher(deps);
};

TEST_F(AttachmentHandlersTest, CreationWaitsForDiskAndVMThenMakesOneTwin) {
  struct Case {
    std::string name;
    std::string diskPhase;  // empty: no such disk
    std::string vmPhase;    // empty: no such VM
    std::string waitsFor;   // %DISK% and %VM% stand for their ids
  };
  // attachWhenReady reads the disk before the VM, so the "no disk" case needs a DONE VM to show
  // that the disk is the reason it waits.
  const Case waiting[] = {
      {"no disk", "", "DONE", "disk %DISK% to exist"},
      {"no VM", "DONE", "", "vm %VM% to exist"},
      {"disk not ready", "PROCESSING", "DONE", "disk %DISK% to be DONE (it is PROCESSING)"},
      {"VM not ready", "DONE", "PROCESSING", "vm %VM% to be DONE (it is PROCESSING)"},
  };
  for (const auto& c : waiting) {
    SCOPED_TRACE(c.name);
    // "no-disk" is stored by nothing, so FindByID gives ErrNotFound and the step waits for the
    // disk to exist.
    const std::string diskID = c.diskPhase.empty() ? "no-disk" : saveDisk(c.diskPhase).ID;
    const std::string vmID = c.vmPhase.empty() ? "no-vm" : saveVM(c.vmPhase).ID;
    auto attachment = saveAttachment(vmID, diskID, "CREATED");
    auto repeated = dispatchFor("Attachment", attachment.ID);
    EXPECT_TRUE(is(repeated.error(), ErrMustBeRepeated));
    std::string waitsFor = c.waitsFor;
    // Replaces the first occurrence of each mark with its id; for example "disk %DISK% to exist"
    // with id d1 becomes "disk d1 to exist".
    for (const auto& [mark, id] : {std::pair{"%DISK%", diskID}, std::pair{"%VM%", vmID}}) {
      if (auto at = waitsFor.find(mark); at != std::string::npos) waitsFor.replace(at, std::strlen(mark), id);
    }
    EXPECT_EQ(repeated.error().message(), waitsFor);
    // A waiting step writes nothing: the attachment is unchanged and it has no twin.
    EXPECT_EQ(reread(attachment.ID), attachment);
    EXPECT_TRUE(twinsOf(attachment.ID).empty());
  }

  auto disk = saveDisk("DONE");
  auto attachment = saveAttachment(saveVM("DONE").ID, disk.ID, "CREATED");
  ASSERT_TRUE(dispatchFor("Attachment", attachment.ID));
  EXPECT_EQ(reread(attachment.ID)->Phase, "PROCESSING");
  auto twins = twinsOf(attachment.ID);
  ASSERT_EQ(twins.size(), 1u);
  const auto& twin = twins[0];
  // Checks every field twinOf copies; SpecDiskID takes disk.SpecName, not the disk's id.
  EXPECT_EQ(std::tie(twin.Phase, twin.SpecVMID, twin.SpecDiskID, twin.SpecDeviceName),
            std::tie("CREATED", attachment.SpecVMID, disk.SpecName, attachment.SpecDeviceName))
      << "the twin names the disk by its name";
  EXPECT_FALSE(twin.ProjectID);
  EXPECT_FALSE(twin.SpecDeletedAt);
  EXPECT_EQ(logs.lines("Attachment moved to PROCESSING").size(), 1u);
  EXPECT_NE(logs.text().find("msg=\"created compute attachment\" id=" + twin.ID + " owner=" + attachment.ID),
            std::string::npos)
      << logs.text();

  // The step runs again for the same attachment: still one twin.
  auto again = *reread(attachment.ID);
  // Setting CREATED again runs attachWhenReady a second time for the same attachment; it must
  // leave one twin, not make another.
  again.Phase = "CREATED";
  ASSERT_TRUE(attachments.Save(ctx, again));
  ASSERT_TRUE(dispatchFor("Attachment", attachment.ID));
  EXPECT_EQ(twinsOf(attachment.ID).size(), 1u);

  // In CREATED the twin goes to moveTwinToProcessing, which moves it to PROCESSING and logs it by
  // its id.
  ASSERT_TRUE(dispatchFor("ComputeAttachment", twin.ID));
  EXPECT_EQ(reread(twin.ID)->Phase, "PROCESSING");
  EXPECT_NE(logs.text().find("msg=\"ComputeAttachment moved to PROCESSING\" id=" + twin.ID),
            std::string::npos);
}

TEST_F(AttachmentHandlersTest, DetachRemovesTheTwinThenTheAttachment) {
  // PROCESSING without SpecDeletedAt makes finishDetach return at once, so the twin survives.
  auto provisioning = saveAttachment("vm", "disk", "PROCESSING");
  saveTwin(provisioning, "CREATED");
  ASSERT_TRUE(dispatchFor("Attachment", provisioning.ID));
  EXPECT_EQ(reread(provisioning.ID), provisioning) << "an attachment being provisioned is left alone";
  EXPECT_EQ(twinsOf(provisioning.ID).size(), 1u);

  // With a twin present, the first dispatch deletes only the twin, which FindByOwnerID found.
  auto deleting = markDeleting(saveAttachment("vm", "disk", "DONE"));
  saveTwin(deleting, "DONE");
  ASSERT_TRUE(dispatchFor("Attachment", deleting.ID));
  EXPECT_TRUE(twinsOf(deleting.ID).empty());
  EXPECT_EQ(reread(deleting.ID), deleting) << "the attachment waits for the agent to stop reporting it";

  // Now FindByOwnerID gives ErrNotFound, so this dispatch deletes the attachment itself.
  ASSERT_TRUE(dispatchFor("Attachment", deleting.ID));
  EXPECT_FALSE(reread(deleting.ID));
  EXPECT_TRUE(logs.lines("handler failed").empty()) << logs.text();
}

TEST_F(AttachmentHandlersTest, TwinDoneMarksTheOwnerOnceAndNeverUndoesADetach) {
  struct Case {
    std::string name;
    std::string ownerPhase;
    bool deleting;
    std::string wantPhase;
  };
  // One case for each branch of copyResult: the owner is set to DONE, it is already DONE, or its
  // detach was asked for.
  const Case cases[] = {
      {"provisioning owner becomes done", "PROCESSING", false, "DONE"},
      {"done owner is left as it is", "DONE", false, "DONE"},
      {"deleting owner stays deleting", "PROCESSING", true, "PROCESSING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = saveAttachment("vm", "disk", c.ownerPhase);
    // markDeleting sets SpecDeletedAt, so copyResult returns before it writes anything.
    if (c.deleting) owner = markDeleting(owner);
    auto twin = saveTwin(owner, "DONE");
    ASSERT_TRUE(dispatchFor("ComputeAttachment", twin.ID));
    auto after = reread(owner.ID);
    EXPECT_EQ(after->Phase, c.wantPhase);
    EXPECT_EQ(after->SpecDeletedAt, owner.SpecDeletedAt);
    // When the phase does not change, copyResult returns before saving, so the whole row, update
    // time included, matches the row as it was first saved.
    if (c.wantPhase == c.ownerPhase) {
      EXPECT_EQ(after, owner) << "not even saved again";
    }
  }
  EXPECT_TRUE(logs.lines("handler failed").empty()) << logs.text();

  // Saved with owner "gone" and then saved again without an OwnerID, so copyResult fails with
  // ErrNoOwner.
  auto orphan = saveTwin(store::AttachmentEntity{.ID = "gone"}, "DONE");
  orphan.OwnerID.reset();
  ASSERT_TRUE(attachments.Save(ctx, orphan));
  // Dispatch itself succeeds here; the step's failure shows only as a "handler failed" log line.
  ASSERT_TRUE(dispatchFor("ComputeAttachment", orphan.ID));
  // OwnerID "gone" names no stored row, so FindByID fails with not found.
  auto missingOwner = saveTwin(store::AttachmentEntity{.ID = "gone"}, "DONE");
  ASSERT_TRUE(dispatchFor("ComputeAttachment", missingOwner.ID));
  auto failures = logs.lines("handler failed");
  // One line for each orphan, in the order they were dispatched.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find("err=\"compute attachment has no owner\""), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("err=\"not found\""), std::string::npos) << failures[1];
}

}  // namespace
}  // namespace zarn::tasks
