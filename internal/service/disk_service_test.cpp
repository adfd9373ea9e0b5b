/*
 * Tests DiskService against a database node whose tables are reset before each test. The fixture
 * wires the repositories, an event service and a resources service as the application does. It
 * then saves pool and block-device rows directly, so each test controls kind, phase, project and
 * pool. User disks are "Disk" rows. Their twins are "BlockStorageDisk" rows that point back
 * through OwnerID, carry no project and hold the agent's size and device path. Tests check
 * returned results, stored rows, unfinished task keys and journal entries.
 */
#include "internal/service/disk_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/app/wiring.h"
#include "internal/domain/principal.h"
#include "internal/store/errors.h"
#include "internal/testsupport/callers.h"
#include "internal/testsupport/pool_rows.h"
#include "internal/testsupport/record_ids.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using testsupport::as;

class DiskServiceTest : public ::testing::Test {
 protected:
  // The node is shared by every test, so resetting all tables keeps rows and tasks of one test out
  // of the next.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  store::StoragePoolEntity savePool(const std::string& id, const std::string& phase) {
    return testsupport::savePool(repos.storagePools, {.phase = phase, .id = id, .name = id});
  }
  // A row saved directly, so a test sets its kind, phase, project and pool.
  store::BlockDeviceEntity saveDisk(const std::string& name, std::optional<std::string> project = "alice",
                                    std::optional<std::string> pool = "pool-1", std::string phase = "DONE") {
    // Ids come from the fixture's counter, so the first row saved is "disk-1" and the next
    // "disk-2"; the LV name follows the spec name, e.g. "a" gives "disk-a".
    store::BlockDeviceEntity e{.ID = "disk-" + std::to_string(++rows),
                               .Kind = "Disk",
                               .SpecName = name,
                               .SpecSizeGb = 5,
                               .CreatedAt = now(),
                               .Phase = std::move(phase),
                               .ProjectID = std::move(project),
                               .PoolID = std::move(pool),
                               .LvName = "disk-" + name};
    EXPECT_TRUE(repos.disks.Save(ctx, e));
    return e;
  }
  store::BlockDeviceEntity saveTwin(const store::BlockDeviceEntity& owner, const std::string& phase) {
    // A twin starts as a full copy of its owner, then takes its own id, the agent's kind, no
    // project, the owner's size as reported size and a device path, so tests can see which fields
    // a sync rewrites.
    store::BlockDeviceEntity twin = owner;
    twin.ID = "twin-" + std::to_string(++rows);
    twin.Kind = "BlockStorageDisk";
    twin.Phase = phase;
    twin.OwnerID = owner.ID;
    twin.ProjectID.reset();
    twin.StatusSizeGb = owner.SpecSizeGb;
    twin.DevicePath = "/dev/vg/old";
    EXPECT_TRUE(repos.disks.Save(ctx, twin));
    return twin;
  }
  std::optional<store::BlockDeviceEntity> row(const std::string& id) {
    // Returns a copy of the stored row, or nullopt when the repository finds none, so tests can
    // compare whole rows before and after a call.
    auto found = repos.disks.FindByID(ctx, id);
    return found ? std::optional(*found) : std::nullopt;
  }
  // Keys of unfinished tasks, compared by the tests with strings like "Disk:<id>".
  std::vector<std::string> pendingTasks() { return testsupport::unfinishedTasks(*db); }
  // Sorted.
  static std::vector<std::string> ids(const Result<std::vector<domain::Disk>>& disks) {
    // Sorted because the listing order is not what these tests check.
    auto out = testsupport::idsOf(disks);
    std::sort(out.begin(), out.end());
    return out;
  }
  static domain::Disk report(const std::string& name, const std::string& phase, std::optional<int64_t> sizeGb,
                             std::optional<std::string> devicePath) {
    // A report names its disk only by spec name; it carries status but no id.
    return domain::Disk{.Spec = {.Name = name},
                        .Status = {.SizeGb = sizeGb, .Phase = phase, .DevicePath = devicePath}};
  }

  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  app::Repositories repos{db};
  EventService events{repos.events};
  // Room for every disk a test makes.
  ResourcesService resources{repos.vms, HostProbe{.CpuCores = 64}};
  // The service shares the fixture's repositories, so rows saved directly are the rows it reads
  // and writes.
  DiskService disks{db, repos.disks, repos.storagePools, repos.tasks, events, resources};
  int rows = 0;
};

TEST_F(DiskServiceTest, CreateNeedsAFinishedPool) {
  savePool("growing", "EXTENDING");
  struct Case {
    std::string poolID, message;
    bool notFound;
  };
  // An empty pool id, a pool still EXTENDING and an unknown pool each fail with their own message,
  // and only the unknown pool is a not-found error.
  const Case cases[] = {
      {"", "poolId is required", false},
      {"growing", "pool \"growing\" not in DONE phase (current: EXTENDING)", false},
      {"nowhere", "pool: not found", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.poolID);
    auto refused =
        disks.Create(as("alice"), domain::Disk{.Spec = {.Name = "data", .SizeGb = 5, .PoolID = c.poolID}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_EQ(is(refused.error(), store::ErrNotFound), c.notFound);
  }
  // A refused create leaves neither a task nor a Disk row behind.
  EXPECT_TRUE(pendingTasks().empty());
  EXPECT_TRUE(repos.disks.FindAllByKind(ctx, "Disk")->empty());
}

TEST_F(DiskServiceTest, CreateSavesTheDiskItsTaskAndItsEntry) {
  savePool("pool-1", "DONE");
  // The requested id, phase and owner are ignored: the service chooses the id, starts at CREATED,
  // clears the owner and takes the project from the caller.
  auto created =
      disks.Create(as("alice"), domain::Disk{.Spec = {.Name = "data", .SizeGb = 5, .PoolID = "pool-1"},
                                             .Status = {.ID = "chosen", .Phase = "DONE"},
                                             .OwnerID = "someone"});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Status.Phase, "CREATED");
  EXPECT_FALSE(created->OwnerID);
  auto stored = row(created->Status.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Kind, "Disk");
  EXPECT_EQ(stored->LvName, "disk-data");
  EXPECT_EQ(stored->ProjectID, "alice");
  EXPECT_EQ(stored->PoolID, "pool-1");
  // No size is reported until the agent reports one.
  EXPECT_FALSE(stored->StatusSizeGb);
  EXPECT_FALSE(stored->OwnerID);
  // Exactly one task, keyed by the new disk's id, is queued.
  EXPECT_EQ(pendingTasks(), std::vector<std::string>{"Disk:" + stored->ID});

  auto journal = repos.events.FindAll(ctx, "alice", 10);
  ASSERT_EQ(journal->size(), 1u);
  // One journal entry is written in alice's project, with the create texts for name "data" and 5
  // GB.
  EXPECT_EQ(
      std::tie(journal->at(0).Kind, journal->at(0).Summary, journal->at(0).Details, journal->at(0).Accent),
      std::make_tuple("disk.create", "Создан диск data", "Диск data размером 5GB успешно создан", "primary"));
}

TEST_F(DiskServiceTest, UsersSeeTheirOwnDisksAndAdministratorsEveryOne) {
  // Alice owns a (pool-1), b (pool-2) and d (no pool); bob owns c (pool-1); a also gets a twin.
  const auto alices = saveDisk("a"), other = saveDisk("b", "alice", "pool-2"), bobs = saveDisk("c", "bob");
  const auto poolless = saveDisk("d", "alice", std::nullopt);
  const auto twin = saveTwin(alices, "DONE");
  const auto admin = as("root", domain::RoleAdmin);

  using Ids = std::vector<std::string>;
  auto sorted = [](Ids v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // An empty pool id means no pool filter: alice gets her three disks, the filter "pool-1" only a,
  // and an administrator on pool-1 gets a and c.
  EXPECT_EQ(ids(disks.FindAllByPool(as("alice"), "")), sorted({alices.ID, other.ID, poolless.ID}));
  EXPECT_EQ(ids(disks.FindAllByPool(as("alice"), "pool-1")), Ids{alices.ID});
  EXPECT_EQ(ids(disks.FindAllByPool(admin, "pool-1")), sorted({alices.ID, bobs.ID}));
  // Four user disks exist in all, and the unfiltered administrator listing is exactly those four.
  EXPECT_EQ(ids(disks.FindAllByPool(admin, "")).size(), 4u) << "twins are never listed";

  // A twin, another user's disk and an unknown id all read as not found for a user, so others'
  // disks look the same as missing ones.
  for (const auto& id : {twin.ID, bobs.ID, std::string("missing")}) {
    SCOPED_TRACE(id);
    auto refused = disks.GetDiskByID(as("alice"), id);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is(refused.error(), store::ErrNotFound));
  }
  EXPECT_FALSE(disks.GetDiskByID(admin, twin.ID))
      << "a twin is no user's disk, not even for an administrator";
  EXPECT_TRUE(disks.GetDiskByID(admin, bobs.ID));

  // Deleting bob's disk as alice is refused the same way and changes neither the row nor the task
  // queue.
  auto denied = disks.Delete(as("alice"), bobs.ID);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(is(denied.error(), store::ErrNotFound));
  EXPECT_EQ(row(bobs.ID), bobs);
  EXPECT_TRUE(pendingTasks().empty());
}

TEST_F(DiskServiceTest, NamesAreLookedUpPerProjectButTakenForTheWholeHost) {
  const auto bobs = saveDisk("shared", "bob");
  const auto orphanTwin = saveTwin(saveDisk("leaving", "bob"), "DELETING");
  // Deleting the owner row orphans the twin, so only the twin still carries the name "leaving".
  ASSERT_TRUE(repos.disks.DeleteByID(ctx, *orphanTwin.OwnerID));

  auto lookup = disks.FindByName(as("alice"), "shared");
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(is(lookup.error(), store::ErrNotFound)) << "alice does not see bob's disk";
  EXPECT_EQ(disks.FindByName(as("bob"), "shared")->Status.ID, bobs.ID);
  EXPECT_EQ(disks.FindByName(as("root", domain::RoleAdmin), "leaving")->Status.ID, orphanTwin.ID)
      << "an administrator finds a twin when no user's disk has the name";

  // Names are checked across every project: bob's "shared" and the orphan twin's "leaving" are
  // both taken for alice.
  EXPECT_EQ(disks.NameTaken(as("alice"), "shared"), true);
  EXPECT_EQ(disks.NameTaken(as("alice"), "leaving"), true) << "its volume is still being removed";
  EXPECT_EQ(disks.NameTaken(as("alice"), "Shared"), false) << "names compare as the database does";
  // A context with no principal does not report the name as taken.
  EXPECT_FALSE(disks.NameTaken(ctx, "shared"));
}

TEST_F(DiskServiceTest, AgentListsUsersDisksThenTwins) {
  const auto disk = saveDisk("a");
  const auto twin = saveTwin(disk, "CREATED");
  const auto second = saveDisk("b", "bob");
  // User disks come first without OwnerID; the twin comes last with its owner's id and LV name.
  auto listed = disks.GetAllBlockStorageDisks(ctx);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_FALSE(listed->at(0).OwnerID);
  EXPECT_FALSE(listed->at(1).OwnerID);
  EXPECT_EQ(listed->at(2).Status.ID, twin.ID);
  EXPECT_EQ(listed->at(2).OwnerID, disk.ID);
  EXPECT_EQ(listed->at(2).Status.LvName, "disk-a");
}

TEST_F(DiskServiceTest, AnEmptyReportLooksAtUnsettledDisksAndDropsRemovedTwins) {
  // Setup: kept is DONE with a DONE twin, fresh is CREATED with no twin, leaving is PROCESSING
  // with a DELETING twin.
  const auto kept = saveDisk("kept");
  const auto keptTwin = saveTwin(kept, "DONE");
  const auto fresh = saveDisk("fresh", "alice", "pool-1", "CREATED");
  const auto leaving = saveDisk("leaving", "alice", "pool-1", "PROCESSING");
  const auto leavingTwin = saveTwin(leaving, "DELETING");

  auto synced = disks.SyncDisks(ctx, {});
  ASSERT_TRUE(synced);
  EXPECT_TRUE(synced->empty());
  // Of the two twins, only the one in DELETING is removed by the empty report.
  EXPECT_FALSE(row(leavingTwin.ID));
  EXPECT_EQ(row(keptTwin.ID), keptTwin) << "a twin not being removed stays until the agent drops it";
  auto queued = pendingTasks();
  std::sort(queued.begin(), queued.end());
  // fresh gets one task and leaving two; kept, being DONE, gets none.
  auto expected = std::vector<std::string>{"Disk:" + fresh.ID, "Disk:" + leaving.ID, "Disk:" + leaving.ID};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(queued, expected) << "a done disk has nothing for a task to do";

  // The disks still wait for their tasks: later reports queue no more.
  ASSERT_TRUE(disks.SyncDisks(ctx, {}));
  ASSERT_TRUE(disks.SyncDisks(ctx, {}));
  // Two more empty reports leave the count at three.
  EXPECT_EQ(pendingTasks().size(), 3u);
}

TEST_F(DiskServiceTest, ReportsWriteOnlyWhatTheyChange) {
  // The cases run in order on one twin, each starting from the row the previous case left.
  const auto disk = saveDisk("a");
  const auto twin = saveTwin(disk, "CREATED");
  struct Case {
    std::string name;
    domain::Disk report;
    std::optional<int64_t> size;
    std::optional<std::string> path;
    bool written;
    bool queued;
  };
  const Case cases[] = {
      {"same phase: size and path, no task", report("a", "CREATED", 7, "/dev/vg/a"), 7, "/dev/vg/a", true,
       false},
      {"the same again writes nothing", report("a", "CREATED", 7, "/dev/vg/a"), 7, "/dev/vg/a", false, false},
      {"no path keeps the stored one, no size clears it", report("a", "CREATED", std::nullopt, std::nullopt),
       std::nullopt, "/dev/vg/a", true, false},
      {"another phase queues a task", report("a", "DONE", 5, "/dev/vg/b"), 5, "/dev/vg/b", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = pendingTasks().size();
    const auto stored = row(twin.ID);
    // The report "nobody" matches no twin, so it never shows up in the result.
    auto synced = disks.SyncDisks(ctx, {c.report, report("nobody", "DONE", 1, "/dev/x")});
    ASSERT_TRUE(synced);
    const auto after = row(twin.ID);
    EXPECT_EQ(after->StatusSizeGb, c.size);
    EXPECT_EQ(after->DevicePath, c.path);
    EXPECT_EQ(after->Phase, c.report.Status.Phase);
    // A write returns exactly the twin and advances UpdatedAt; no write returns nothing and leaves
    // the row equal to before.
    if (c.written) {
      ASSERT_EQ(ids(synced), std::vector<std::string>{twin.ID}) << "a report that names no twin is ignored";
      EXPECT_GT(after->UpdatedAt, stored->UpdatedAt);
    } else {
      EXPECT_TRUE(synced->empty());
      EXPECT_EQ(after, stored);
    }
    const auto tasks = pendingTasks();
    // Only the phase change queues a task, keyed "BlockStorageDisk:<twin id>".
    EXPECT_EQ(tasks.size(), before + (c.queued ? 1 : 0));
    if (c.queued) {
      EXPECT_EQ(tasks.back(), "BlockStorageDisk:" + twin.ID);
    }
  }
}

}  // namespace
}  // namespace zarn::service
