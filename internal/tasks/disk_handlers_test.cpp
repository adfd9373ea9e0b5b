// The disk handlers as the dispatcher runs them: a task names a row, the row's phase picks the step.
#include "internal/store/errors.h"
#include "internal/tasks/tasks_test_fixture.h"

namespace zarn::tasks {
namespace {

// Helpers that save disks and twins straight through the repository, read them back, and count
// queued tasks, so each test can run one step and inspect what it wrote.
class DiskHandlersTest : public TasksTest {
 protected:
  Status dispatchFor(const std::string& resource, const std::string& id) {
    return dispatcher.Dispatch(ctx, saveTask(resource, id));
  }
  // Copies the owner's spec as twinOf would; devicePath is what the twin reports when it is DONE.
  store::BlockDeviceEntity saveTwin(const store::BlockDeviceEntity& owner, const std::string& phase,
                                    std::optional<std::string> devicePath = std::nullopt) {
    store::BlockDeviceEntity twin{.ID = *store::newUUID(),
                                  .Kind = "BlockStorageDisk",
                                  .SpecName = owner.SpecName,
                                  .SpecSizeGb = owner.SpecSizeGb,
                                  .CreatedAt = now(),
                                  .Phase = phase,
                                  .OwnerID = owner.ID,
                                  .PoolID = owner.PoolID,
                                  .DevicePath = devicePath,
                                  .LvName = owner.LvName};
    EXPECT_TRUE(disks.Save(ctx, twin));
    return twin;
  }
  // PROCESSING with DeletedAt set, the state finishDeletion acts on.
  store::BlockDeviceEntity markDeleting(store::BlockDeviceEntity disk) {
    disk.Phase = "PROCESSING";
    disk.DeletedAt = now();
    EXPECT_TRUE(disks.Save(ctx, disk));
    return disk;
  }
  std::optional<store::BlockDeviceEntity> reread(const std::string& id) {
    auto row = disks.FindByID(ctx, id);
    return row ? std::optional(*row) : std::nullopt;
  }
  std::vector<store::BlockDeviceEntity> twinsOf(const std::string& ownerID) {
    auto rows = disks.FindAllByKind(ctx, "BlockStorageDisk");
    EXPECT_TRUE(rows);
    std::vector<store::BlockDeviceEntity> out;
    for (auto& row : *rows) {
      if (row.OwnerID == ownerID) out.push_back(row);
    }
    return out;
  }
  // Counts CREATED tasks in the task table directly; -1 stays if the query or the scan fails. Used
  // to check that queueTask ran only once.
  int64_t readyTasksFor(const std::string& resource, const std::string& id) {
    auto row = db->queryRow(
        ctx, "SELECT count(*) FROM task WHERE resource = ? AND resource_id = ? AND phase = 'CREATED'",
        {resource, id});
    int64_t n = -1;
    EXPECT_TRUE(row && row->scan(n));
    return n;
  }

  Dispatcher dispatcher = NewDispatcher(deps);
};

// A pool that is not DONE makes waitForPool wait; once the pool is DONE, exactly one twin is made.
TEST_F(DiskHandlersTest, CreationWaitsForThePoolThenMakesExactlyOneTwin) {
  auto pool = savePool("EXTENDING");
  auto disk = saveDisk("CREATED", pool.ID);
  auto waiting = dispatchFor("Disk", disk.ID);
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(is(waiting.error(), ErrMustBeRepeated));
  EXPECT_EQ(waiting.error().message(), "pool " + pool.Name + " to be DONE (it is EXTENDING)");
  // The waiting step wrote nothing: the disk is unchanged and it has no twin.
  EXPECT_EQ(reread(disk.ID), disk);
  EXPECT_TRUE(twinsOf(disk.ID).empty());

  pool.Phase = "DONE";
  ASSERT_TRUE(pools.Save(ctx, pool));
  ASSERT_TRUE(dispatchFor("Disk", disk.ID));
  auto moved = reread(disk.ID);
  EXPECT_EQ(moved->Phase, "PROCESSING");
  auto twins = twinsOf(disk.ID);
  ASSERT_EQ(twins.size(), 1u);
  const auto& twin = twins[0];
  EXPECT_EQ(twin.Phase, "CREATED");
  EXPECT_EQ(std::tie(twin.SpecName, twin.SpecSizeGb, twin.PoolID, twin.LvName),
            std::tie(disk.SpecName, disk.SpecSizeGb, disk.PoolID, disk.LvName));
  // twinOf falls back to SpecSizeGb because the disk has no StatusSizeGb yet.
  EXPECT_EQ(twin.StatusSizeGb, 5) << "the requested size until the agent reports one";
  // startProvisioning takes one time `at` for both the twin and handToAgent, so the twin's
  // creation time equals the disk's new update time.
  EXPECT_EQ(twin.CreatedAt, *moved->UpdatedAt);
  EXPECT_FALSE(twin.ProjectID);
  EXPECT_FALSE(twin.DevicePath);

  // The handler runs again for the same disk: still one twin, one log line.
  moved->Phase = "CREATED";
  // A rerun in CREATED must not make a second twin or log a second creation.
  ASSERT_TRUE(disks.Save(ctx, *moved));
  ASSERT_TRUE(dispatchFor("Disk", disk.ID));
  EXPECT_EQ(twinsOf(disk.ID).size(), 1u);
  auto created = logs.lines("created blockstorage disk");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_NE(created[0].find("id=" + twin.ID + " owner=" + disk.ID), std::string::npos) << created[0];

  // A disk without a pool does not wait; one being provisioned is left alone.
  auto poolless = saveDisk("CREATED");
  // waitForPool returns true when the disk has no pool id, so a twin is made at once.
  ASSERT_TRUE(dispatchFor("Disk", poolless.ID));
  EXPECT_EQ(twinsOf(poolless.ID).size(), 1u);
  auto provisioning = saveDisk("PROCESSING");
  // A disk in PROCESSING without DeletedAt reaches finishDeletion, which returns without writing.
  ASSERT_TRUE(dispatchFor("Disk", provisioning.ID));
  EXPECT_EQ(reread(provisioning.ID), provisioning);
}

TEST_F(DiskHandlersTest, DeletionWaitsForAttachmentsAsksForTheVolumeThenRemovesTheDisk) {
  auto disk = markDeleting(saveDisk("DONE"));
  auto twin = saveTwin(disk, "DONE", "/dev/vg/data");
  // A compute attachment names the disk by its name.
  store::AttachmentEntity attachment{.ID = *store::newUUID(),
                                     .Kind = "ComputeAttachment",
                                     .SpecVMID = "vm",
                                     .SpecDiskID = disk.SpecName,
                                     .CreatedAt = now(),
                                     .Phase = "DONE",
                                     .OwnerID = "user-attachment"};
  // FindAllBySpecDiskID with disk.SpecName finds this row, so the deletion waits and names the
  // attachment's owner.
  ASSERT_TRUE(attachments.Save(ctx, attachment));
  auto attached = dispatchFor("Disk", disk.ID);
  EXPECT_TRUE(is(attached.error(), ErrMustBeRepeated));
  EXPECT_EQ(attached.error().message(), "attachment user-attachment to be detached");
  // While attachments remain, the twin is not touched.
  EXPECT_EQ(reread(twin.ID), twin);

  ASSERT_TRUE(attachments.DeleteByID(ctx, attachment.ID));
  // The first run sets DELETING and queues a task; the second sees DELETING and neither saves nor
  // queues, so one task stays ready.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto removing = dispatchFor("Disk", disk.ID);
    EXPECT_TRUE(is(removing.error(), ErrMustBeRepeated));
    EXPECT_EQ(removing.error().message(),
              "the block-storage agent to remove the volume of disk " + disk.SpecName);
    EXPECT_EQ(reread(twin.ID)->Phase, "DELETING");
    EXPECT_EQ(readyTasksFor("BlockStorageDisk", twin.ID), 1) << "queued once";
  }
  EXPECT_TRUE(reread(disk.ID)) << "the disk waits for the agent to drop the volume";

  // With the twin gone, FindByOwnerID gives ErrNotFound and finishDeletion deletes the disk.
  ASSERT_TRUE(disks.DeleteByID(ctx, twin.ID));
  ASSERT_TRUE(dispatchFor("Disk", disk.ID));
  EXPECT_FALSE(reread(disk.ID));
}

TEST_F(DiskHandlersTest, TwinDoneCompletesTheDiskOnceAndNeverUndoesADeletion) {
  struct Case {
    std::string name;
    std::string ownerPhase;
    std::optional<std::string> ownerPath;
    bool deleting;
    std::string wantPhase;
    std::optional<std::string> wantPath;
    bool saved;
    std::optional<std::string> ownerError;
  };
  // `saved` is read off the update time, which copyResult sets only when the phase, the path or
  // the error changed.
  const Case cases[] = {
      {"provisioning owner becomes done", "PROCESSING", std::nullopt, false, "DONE", "/dev/vg/new", true},
      {"done owner with the same path is not saved", "DONE", "/dev/vg/new", false, "DONE", "/dev/vg/new",
       false},
      {"done owner takes a new path", "DONE", "/dev/vg/old", false, "DONE", "/dev/vg/new", true},
      {"deleting owner stays as it is", "PROCESSING", "/dev/vg/old", true, "PROCESSING", "/dev/vg/old",
       false},
      {"failed owner becomes done without its error", "FAILED", std::nullopt, false, "DONE", "/dev/vg/new",
       true, "no room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = saveDisk(c.ownerPhase);
    owner.DevicePath = c.ownerPath;
    owner.ErrorMessage = c.ownerError;
    // Backdating by an hour makes a save by copyResult show up as a different update time.
    owner.UpdatedAt = now() - std::chrono::hours(1);
    if (c.deleting) owner.DeletedAt = now();
    ASSERT_TRUE(disks.Save(ctx, owner));
    // Rereads so that the comparisons use the values as the store holds them.
    owner = *reread(owner.ID);
    auto twin = saveTwin(owner, "DONE", "/dev/vg/new");
    ASSERT_TRUE(dispatchFor("BlockStorageDisk", twin.ID));
    auto after = reread(owner.ID);
    EXPECT_EQ(after->Phase, c.wantPhase);
    EXPECT_EQ(after->DevicePath, c.wantPath);
    EXPECT_EQ(after->DeletedAt.has_value(), c.deleting);
    EXPECT_EQ(after->UpdatedAt != owner.UpdatedAt, c.saved);
    // Only the FAILED case starts with an error; copyResult clears it once the volume is built.
    EXPECT_FALSE(after->ErrorMessage);
  }
  EXPECT_TRUE(logs.lines("handler failed").empty()) << logs.text();

  // Saved and then saved again without an OwnerID, so copyResult fails with ErrNoOwner and the
  // dispatcher logs it.
  auto orphan = saveTwin(store::BlockDeviceEntity{.ID = "gone"}, "DONE");
  orphan.OwnerID.reset();
  ASSERT_TRUE(disks.Save(ctx, orphan));
  ASSERT_TRUE(dispatchFor("BlockStorageDisk", orphan.ID));
  auto failures = logs.lines("handler failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("err=\"blockstorage disk has no owner\""), std::string::npos) << failures[0];
}

}  // namespace
}  // namespace zarn::tasks
