/*
 * Tests AttachmentService against the shared test node. Each test starts from emptied tables,
 * saves VMs and disks straight through the repositories, then calls the service as a named caller.
 * It checks the stored rows, the queued tasks and the journal events. The tests cover refusals of
 * Create, the project limit under concurrent commits, Delete's deferred task and the folding of
 * agent reports.
 */
#include "internal/service/attachment_service.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/app/wiring.h"
#include "internal/domain/principal.h"
#include "internal/store/errors.h"
#include "internal/testsupport/callers.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/record_ids.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using testsupport::as;

// One service wired to the shared database, with default limits. The `rows` counter is shared by
// saveVM and saveDisk, so ids run "vm-1", "disk-2" and so on and never collide within a test.
class AttachmentServiceTest : public ::testing::Test {
 protected:
  // The node is one instance for all tests, so its tables are emptied first; otherwise tasks() and
  // the journal counts would see rows left by earlier tests.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // The journal of the first test is read under "root", this caller's name.
  static Context admin() { return as("root", domain::RoleAdmin); }
  // A null project with kind "ComputeVM" saves a twin, which has no project.
  std::string saveVM(std::optional<std::string> project, std::string kind = "VM") {
    store::VMEntity vm{.ID = "vm-" + std::to_string(++rows),
                       .Kind = std::move(kind),
                       .SpecName = "web",
                       .CreatedAt = now(),
                       .Phase = "DONE",
                       .ProjectID = std::move(project)};
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a helper that yields a
    // value.
    EXPECT_TRUE(repos.vms.Save(ctx, vm));
    return vm.ID;
  }
  std::string saveDisk(std::optional<std::string> project, std::string kind = "Disk") {
    store::BlockDeviceEntity disk{.ID = "disk-" + std::to_string(++rows),
                                  .Kind = std::move(kind),
                                  .SpecName = "data",
                                  .CreatedAt = now(),
                                  .Phase = "DONE",
                                  .ProjectID = std::move(project)};
    EXPECT_TRUE(repos.disks.Save(ctx, disk));
    return disk.ID;
  }
  // Only VMID and DiskID are set; DeviceName stays empty.
  static domain::Attachment request(const std::string& vmID, const std::string& diskID) {
    return domain::Attachment{.Spec = {.VMID = vmID, .DiskID = diskID}};
  }
  // The tasks, as "resource:phase:resource id", oldest first.
  std::vector<std::string> tasks() {
    // Ordering by created_at is what makes tasks().back() the newest task.
    auto rows = db->query(ctx, "SELECT resource, phase, resource_id FROM task ORDER BY created_at");
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (const auto& row : *rows) {
      std::string resource, phase, id;
      EXPECT_TRUE(row.scan(resource, phase, id));
      out.push_back(resource + ":" + phase + ":" + id);
    }
    return out;
  }

  // A background context carries no principal; it serves the repository calls and the "no
  // principal" case.
  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  app::Repositories repos{db};
  EventService events{repos.events};
  AttachmentService attachments{db, repos.attachments, repos.vms, repos.disks, repos.tasks, events};
  int rows = 0;
};

TEST_F(AttachmentServiceTest, CreateNeedsAVisibleVMAndDiskOfOneProject) {
  const std::string alicesVM = saveVM("alice"), alicesDisk = saveDisk("alice");
  const std::string bobsVM = saveVM("bob"), bobsDisk = saveDisk("bob");
  const std::string twinVM = saveVM(std::nullopt, "ComputeVM");
  const std::string twinDisk = saveDisk(std::nullopt, "BlockStorageDisk");
  struct Case {
    std::string name;
    Context caller;
    std::string vm, disk;
    const Error& want;
  };
  // A VM or disk the caller may not see fails as not found, not as forbidden. An administrator
  // sees every row, so mixing projects, or naming a projectless twin, fails the same-project check
  // instead.
  const Case refused[] = {
      {"another user's disk", as("alice"), alicesVM, bobsDisk, store::ErrNotFound},
      {"another user's VM", as("alice"), bobsVM, alicesDisk, store::ErrNotFound},
      {"no such VM", as("alice"), "nope", alicesDisk, store::ErrNotFound},
      {"no such disk", as("alice"), alicesVM, "nope", store::ErrNotFound},
      {"administrator across projects", admin(), alicesVM, bobsDisk, ErrCrossProjectAttachment},
      {"administrator naming a twin VM", admin(), twinVM, alicesDisk, ErrCrossProjectAttachment},
      {"administrator naming a twin disk", admin(), alicesVM, twinDisk, ErrCrossProjectAttachment},
      {"no principal", ctx, alicesVM, alicesDisk, domain::ErrNoPrincipal},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto created = attachments.Create(c.caller, request(c.vm, c.disk));
    ASSERT_FALSE(created);
    EXPECT_TRUE(is(created.error(), c.want)) << created.error().message();
  }
  EXPECT_EQ(ErrCrossProjectAttachment.message(), "VM and disk belong to different projects");
  // Every refusal happens before any write, so no row or task exists.
  EXPECT_TRUE(tasks().empty());
  EXPECT_TRUE(repos.attachments.FindAllByKind(ctx, "Attachment")->empty());

  // An administrator attaching within alice's project makes it alice's attachment.
  auto created = attachments.Create(
      admin(), domain::Attachment{
                   .Spec = {.VMID = alicesVM, .DiskID = alicesDisk, .DeviceName = "vdb", .DevicePath = "/x"},
                   .Status = {.ID = "chosen", .Phase = "DONE"},
                   .OwnerID = "someone"});
  // The request's Status.ID, Phase, OwnerID and DevicePath are ignored; Create reads only the
  // spec's VM, disk and device name.
  ASSERT_TRUE(created) << created.error().message();
  // The row is looked up by the returned id, a fresh UUID rather than "chosen".
  auto row = repos.attachments.FindByID(ctx, created->Status.ID);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ProjectID, "alice");
  EXPECT_EQ(std::tie(row->Kind, row->Phase, row->SpecVMID, row->SpecDiskID, row->SpecDeviceName),
            std::tie("Attachment", "CREATED", alicesVM, alicesDisk, "vdb"));
  EXPECT_FALSE(row->OwnerID);
  EXPECT_FALSE(created->OwnerID);
  EXPECT_FALSE(created->Spec.DevicePath);
  // Exactly one task, in the CREATED phase, for the new row.
  EXPECT_EQ(tasks(), std::vector<std::string>{"Attachment:CREATED:" + row->ID});
  EXPECT_TRUE(attachments.Get(as("alice"), row->ID));
  EXPECT_EQ(attachments.FindAllAttachments(as("alice"))->size(), 1u);
  EXPECT_TRUE(attachments.FindAllAttachments(as("bob"))->empty());

  auto journal = repos.events.FindAll(ctx, "root", 10);
  // The event goes to the acting administrator's journal, not to the attachment's project.
  ASSERT_EQ(journal->size(), 1u) << "journaled in the acting administrator's project";
  EXPECT_EQ(
      std::tie(journal->at(0).Kind, journal->at(0).Summary, journal->at(0).Details, journal->at(0).Accent),
      std::make_tuple("disk.attach", "Диск подключен к VM",
                      "Диск " + alicesDisk + " подключен к VM " + alicesVM, "primary"));
}

// Creations that reach the database together commit as one group; each counts the project's
// attachments with those of the creations before it in the group, so together they stay within
// the limit, and a refused one leaves nothing behind.
TEST_F(AttachmentServiceTest, CreationsCommittedTogetherStayWithinTheProjectLimit) {
  // With a limit of three, only three of the six creations below may commit.
  AttachmentService limited{
      db, repos.attachments, repos.vms, repos.disks, repos.tasks, events, ProjectLimits{.Attachments = 3}};
  constexpr int kCreations = 6;
  const std::string vm = saveVM("alice");
  std::vector<std::string> disks;
  for (int i = 0; i < kCreations; ++i) disks.push_back(saveDisk("alice"));
  // Each answer starts as a failure, so a thread that never wrote its answer cannot count as a
  // creation.
  std::vector<Result<domain::Attachment>> answers(kCreations, fail("not answered"));
  // While this transaction is open, every creation blocks on the write lane.
  auto holder = db->begin(ctx);  // holds the write lane until every creation waits for it
  ASSERT_TRUE(holder);
  std::vector<std::thread> creators;
  for (int i = 0; i < kCreations; ++i) {
    creators.emplace_back([&, i] { answers[i] = limited.Create(as("alice"), request(vm, disks[i])); });
  }
  // Commit only once all six wait, so they reach the database together and commit as one group.
  ASSERT_TRUE(testsupport::eventually([&] { return db->writersWaiting() == kCreations; }));
  ASSERT_TRUE(holder->commit(ctx));
  for (auto& c : creators) c.join();

  // createdIDs is handed ErrProjectLimit as the refusal the failed answers are expected to carry.
  const auto created = testsupport::createdIDs(answers, ErrProjectLimit);
  ASSERT_EQ(created.size(), 3u);
  // The stored rows are exactly the answered ids, so no refused creation left a row behind.
  EXPECT_EQ(testsupport::rowIDs(repos.attachments.FindAllByKind(ctx, "Attachment")), created);
  EXPECT_EQ(tasks().size(), 3u);
  // Refused creations journal nothing either: one event per stored row.
  EXPECT_EQ(repos.events.FindAll(ctx, "alice", 10)->size(), 3u);
}

TEST_F(AttachmentServiceTest, DeleteMarksTheRowAndQueuesATaskThatWaitsUntilStale) {
  const std::string vm = saveVM("alice"), disk = saveDisk("alice");
  auto created = attachments.Create(as("alice"), request(vm, disk));
  ASSERT_TRUE(created);
  const std::string id = created->Status.ID;
  // Marking the creation's task DONE leaves the delete task as the only one a claim could take.
  ASSERT_TRUE(db->exec(ctx, "UPDATE task SET phase = 'DONE'"));

  // To bob the row does not exist, so deleting it is refused as not found.
  auto refused = attachments.Delete(as("bob"), id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), store::ErrNotFound));
  EXPECT_FALSE(attachments.Get(as("bob"), id));

  auto deleted = attachments.Delete(as("alice"), id);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->Status.Phase, "PROCESSING");
  ASSERT_TRUE(deleted->Spec.DeletedAt);
  // Delete stamps DeletedAt and UpdatedAt from the same now().
  EXPECT_EQ(deleted->Spec.DeletedAt, deleted->Status.UpdatedAt);
  EXPECT_EQ(tasks().back(), "Attachment:PROCESSING:" + id);
  // The delete task was queued already in PROCESSING, so a claim for due tasks passes over it
  // while it is fresh.
  auto due = repos.tasks.ClaimNext(ctx, "CREATED", "PROCESSING", 60);
  ASSERT_TRUE(due);
  EXPECT_FALSE(*due) << "the worker leaves the task until it is stale";

  auto journal = repos.events.FindAll(ctx, "alice", 10);
  ASSERT_EQ(journal->size(), 2u);
  // at(0) is the detach event, the later of the two, so this journal lists the newest event first.
  EXPECT_EQ(
      std::tie(journal->at(0).Kind, journal->at(0).Summary, journal->at(0).Details, journal->at(0).Accent),
      std::make_tuple("disk.detach", "Подключение диска удалено", "Подключение диска удалено", "warn"));
}

TEST_F(AttachmentServiceTest, BatchReportWritesOnlyChangedTwinsAndQueuesForThem) {
  // A twin already in PROCESSING, owned by user attachment "att".
  store::AttachmentEntity twin{.ID = "twin",
                               .Kind = "ComputeAttachment",
                               .SpecVMID = "vm",
                               .SpecDiskID = "data",
                               .CreatedAt = now(),
                               .UpdatedAt = now(),
                               .Phase = "PROCESSING",
                               .OwnerID = "att"};
  ASSERT_TRUE(repos.attachments.Save(ctx, twin));
  // Each report also names a twin that does not exist; the fold passes over it without failing the
  // batch.
  auto report = [&](const std::string& phase) {
    return attachments.UpdateComputeAttachmentsBatch(
        ctx, {domain::Attachment{.Status = {.ID = "twin", .Phase = phase}, .OwnerID = "att"},
              domain::Attachment{.Status = {.ID = "no-such-twin", .Phase = "DONE"}, .OwnerID = "x"}});
  };

  // Same phase as stored, so movesOn is false: nothing is written or returned.
  auto same = report("PROCESSING");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  EXPECT_TRUE(tasks().empty()) << "a repeated phase queues nothing";
  // Comparing the whole entity also shows UpdatedAt was left untouched.
  EXPECT_EQ(*repos.attachments.FindByID(ctx, "twin"), twin) << "and writes nothing";

  auto done = report("DONE");
  ASSERT_TRUE(done);
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ(done->at(0).OwnerID, "att");
  EXPECT_EQ(done->at(0).Status.Phase, "DONE");
  // A changed phase rewrites the row with a later UpdatedAt.
  EXPECT_GT(repos.attachments.FindByID(ctx, "twin")->UpdatedAt, twin.UpdatedAt);
  // A task is queued for the changed twin only, under its own kind and in the CREATED phase.
  EXPECT_EQ(tasks(), std::vector<std::string>{"ComputeAttachment:CREATED:twin"});
}

}  // namespace
}  // namespace zarn::service
