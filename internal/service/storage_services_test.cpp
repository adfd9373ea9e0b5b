// The pool and volume services' own rules: what they write, list and fold in from the agent's
// reports. The answers on the wire are tested through the router.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/app/wiring.h"
#include "internal/domain/principal.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/agent_reports.h"
#include "internal/service/physical_volume_service.h"
#include "internal/service/storage_pool_service.h"
#include "internal/store/errors.h"
#include "internal/testsupport/pool_rows.h"
#include "internal/testsupport/record_ids.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;
using testsupport::idsOf;

class StorageServicesTest : public ::testing::Test {
 protected:
  // Every test starts from emptied tables on the shared test node, so no rows or tasks carry over
  // from one test to the next.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // Saves a pool whose name equals its id. With an owner it is the owned row of the logical row
  // with that id; without one it is a logical row.
  store::StoragePoolEntity savePool(const std::string& id, const std::string& phase, Time created,
                                    std::optional<std::string> owner = std::nullopt) {
    return testsupport::savePool(
        repos.storagePools,
        {.phase = phase, .id = id, .name = id, .owner = std::move(owner), .created = created});
  }
  store::PhysicalVolumeEntity saveVolume(const std::string& id, const std::string& phase,
                                         std::optional<std::string> owner = std::nullopt) {
    // Every volume belongs to pool "pool", takes its id as stable id and "/dev/" plus its id as
    // display name, and is stamped t0, so a later fold's update time is visibly greater.
    store::PhysicalVolumeEntity v{.ID = id,
                                  .OwnerID = std::move(owner),
                                  .PoolID = "pool",
                                  .StableID = id,
                                  .DisplayName = "/dev/" + id,
                                  .Phase = phase,
                                  .CreatedAt = t0,
                                  .UpdatedAt = t0};
    EXPECT_TRUE(repos.physicalVolumes.Save(ctx, v));
    return v;
  }
  // The ids of unfinished tasks as "Resource:rowID", for example "StoragePool:moved".
  std::vector<std::string> pendingTasks() { return testsupport::unfinishedTasks(*db); }
  // All pool reports share spec, sizes and error, so they differ only in owner and phase;
  // Status.ID names no row saved in these tests.
  static domain::StoragePool poolReport(std::optional<std::string> owner, const std::string& phase) {
    domain::StoragePool p;
    p.OwnerID = std::move(owner);
    p.Spec = {"fast", "lvm", "quarn-fast", {}};
    p.Status.ID = "ignored";
    p.Status.SizeBytes = 100;
    p.Status.FreeBytes = 40;
    p.Status.Phase = phase;
    p.Status.ErrorMessage = "degraded";
    return p;
  }
  // All volume reports share pool "pool", stable id "sdq" and size 100, so an owned copy made from
  // one is recognisable by those values.
  static domain::PhysicalVolume volumeReport(const std::string& owner, const std::string& phase) {
    domain::PhysicalVolume v;
    v.OwnerID = owner;
    v.Spec = {"pool", "sdq", "/dev/sdq"};
    v.Status.SizeBytes = 100;
    v.Status.Phase = phase;
    v.Status.ErrorMessage = "slow";
    return v;
  }

  // The principal is alice, and the first test reads the journal back under that name.
  Context ctx = Context::background().withValue(domain::Principal{"alice", "user"});
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  app::Repositories repos{db};
  EventService events{repos.events};
  StoragePoolService pools{
      db, repos.storagePools, repos.physicalVolumes, repos.blockDevices, repos.disks, repos.tasks, events};
  PhysicalVolumeService volumes{db, repos.physicalVolumes, repos.storagePools, repos.tasks};
  Time t0 = now() - 1h;
};

TEST_F(StorageServicesTest, CreateWritesThePoolItsVolumesOneTaskAndOneEntry) {
  // Both devices are free and listed in the inventory, so both can be claimed.
  ASSERT_TRUE(repos.blockDevices.ReplaceAll(ctx, {{"id-b", "/dev/b", 1, "m", "s", "free", {}, t0},
                                                  {"id-a", "/dev/a", 1, "m", "s", "free", {}, t0}}));
  // The requested VG name "ignored" is dropped, and the devices are given in the order b, a.
  auto pool = pools.Create(ctx, {"data", "lvm", "ignored", {"id-b", "id-a"}});
  ASSERT_TRUE(pool) << pool.error().message();
  // The VG name comes from the pool name "data", not from the request.
  EXPECT_EQ(pool->Spec.VgName, "quarn-data");
  EXPECT_TRUE(pool->Spec.InitialPVs.empty());
  auto stored = repos.storagePools.FindByID(ctx, pool->Status.ID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->CreatedAt, stored->UpdatedAt);
  auto rows = repos.physicalVolumes.FindLogicalByPoolID(ctx, pool->Status.ID);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) {
    // "id-b".substr(3) is "b", so each display name "/dev/b" must come from the device's inventory
    // row.
    EXPECT_EQ(row.DisplayName, "/dev/" + row.StableID.substr(3));
    EXPECT_EQ(row.Phase, "CREATED");
    EXPECT_FALSE(row.SizeBytes);
    EXPECT_EQ(row.CreatedAt, stored->CreatedAt) << "one instant for the whole operation";
  }
  // Exactly one task, for the pool; the volumes get none of their own.
  EXPECT_EQ(pendingTasks(), std::vector<std::string>{"StoragePool:" + pool->Status.ID});
  auto entries = repos.events.FindAll(ctx, "alice", 10);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  // The entry's details name the pool and its type, in the journal's own language.
  EXPECT_EQ(entries->at(0).Details, "Пул data типа lvm");
}

// A deletion and a reduce of one pool at once: whichever comes second sees the first, and an
// acknowledged deletion is never written away.
TEST_F(StorageServicesTest, AcknowledgedDeletionOutlivesAReduceRacingIt) {
  // Twenty rounds give the two threads many chances to interleave in either order.
  for (int round = 0; round < 20; ++round) {
    // Each round saves the pool and both volumes again in DONE, so a round starts from a pool that
    // is not yet being deleted.
    savePool("pool", "DONE", t0);
    saveVolume("v1", "DONE");
    saveVolume("v2", "DONE");
    bool deleted = false;
    // The reduce's result is ignored: it may rightly fail when the deletion lands first.
    std::thread reducer([&] { (void)pools.Reduce(ctx, "pool", "v1"); });
    deleted = bool(pools.Delete(ctx, "pool"));
    reducer.join();
    ASSERT_TRUE(deleted);
    // In either order the pool ends in DELETING; a reduce that came second must not write it back.
    EXPECT_EQ(repos.storagePools.FindByID(ctx, "pool")->Phase, "DELETING") << "round " << round;
  }
}

// The agent sees logical pools oldest first, then the owned ones; what it is shown for the first
// time is marked, and a listing that shows nothing new writes nothing.
TEST_F(StorageServicesTest, SyncListingsShowLogicalRowsFirstAndMarkFirstOffersOnce) {
  // The rows are saved out of creation order, and the owned row is the oldest, yet the agent must
  // list it after the logical ones.
  savePool("t2", "CREATED", t0 + 2s);
  savePool("owned", "DONE", t0, "t1");
  savePool("t1", "DONE", t0 + 1s);
  EXPECT_EQ(idsOf(pools.GetAllForSync(ctx)), (std::vector<std::string>{"t1", "t2", "owned"}));
  auto offeredAt = [&] {
    // agent_view holds one row per offered row id with the time of its first offer; the owned row
    // gets none.
    auto rows = db->query(ctx, "SELECT row_id, at FROM agent_view ORDER BY row_id");
    std::vector<std::pair<std::string, Time>> out;
    for (const auto& row : *rows) {
      std::pair<std::string, Time> entry;
      EXPECT_TRUE(row.scan(entry.first, entry.second));
      out.push_back(entry);
    }
    return out;
  };
  const auto first = offeredAt();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, "t1");
  EXPECT_EQ(first[1].first, "t2");
  // A second listing offers nothing new, so the recorded times stay the same.
  ASSERT_TRUE(pools.GetAllForSync(ctx));
  EXPECT_EQ(offeredAt(), first);

  saveVolume("logical", "CREATED");
  // "copy" is the owned twin of the logical volume "logical".
  saveVolume("copy", "DONE", "logical");
  EXPECT_EQ(idsOf(volumes.GetAllForSync(ctx)), (std::vector<std::string>{"logical", "copy"}));
  // Listing by pool shows the logical row only, not its owned copy.
  EXPECT_EQ(idsOf(volumes.ListByPool(ctx, "pool")), std::vector<std::string>{"logical"});
  EXPECT_TRUE(*repos.physicalVolumes.Agent().WasOffered(ctx, "logical"));
  EXPECT_FALSE(*repos.storagePools.Agent().WasOffered(ctx, "logical")) << "offers are kept per resource";
}

TEST_F(StorageServicesTest, PoolReportsFoldIntoOwnedAndLogicalRows) {
  savePool("same", "DONE", t0);
  savePool("moved", "PROCESSING", t0);
  savePool("leaving", "DONE", t0);
  savePool("leaving-copy", "DONE", t0, "leaving");
  savePool("held", "DELETING", t0);
  // "same", "moved" and "held" have logical rows, "unknown" has none, and the last two reports
  // carry no owner or an empty one.
  ASSERT_TRUE(pools.SyncOwnedPools(
      ctx, {poolReport("same", "DONE"), poolReport("moved", "DONE"), poolReport("unknown", "DONE"),
            poolReport("held", "DONE"), poolReport(std::nullopt, "DONE"), poolReport("", "DONE")}));

  // leaving gets a task because no report names it, and moved because its phase moved from
  // PROCESSING to DONE; same and held change no phase and get none.
  EXPECT_EQ(pendingTasks(), (std::vector<std::string>{"StoragePool:leaving", "StoragePool:moved"}));
  // Its owner "leaving" is not reported, so the owned copy is dropped.
  EXPECT_FALSE(repos.storagePools.FindByID(ctx, "leaving-copy"));
  auto same = *repos.storagePools.FindByID(ctx, "same");
  EXPECT_EQ(std::tie(same.SizeBytes, same.FreeBytes, same.ErrorMessage, same.Phase),
            std::make_tuple(100, 40, "degraded", "DONE"));
  EXPECT_GT(same.UpdatedAt, t0);
  EXPECT_EQ(repos.storagePools.FindByID(ctx, "moved")->Phase, "DONE");
  auto held = *repos.storagePools.FindByID(ctx, "held");
  // A pool being deleted keeps DELETING against a DONE report but still takes the reported size.
  EXPECT_EQ(std::tie(held.Phase, held.SizeBytes), std::make_tuple("DELETING", 100));
  // A report whose owner has no logical row still gets an owned copy built from the report's spec
  // and status.
  auto unknownCopy = repos.storagePools.FindByOwnerID(ctx, "unknown");
  ASSERT_TRUE(unknownCopy);
  EXPECT_EQ(std::tie(unknownCopy->Name, unknownCopy->VgName, unknownCopy->Phase, unknownCopy->ErrorMessage),
            std::make_tuple("fast", "quarn-fast", "DONE", "degraded"));
  EXPECT_EQ(repos.storagePools.FindAllOwned(ctx)->size(), 4u)
      << "same, moved, unknown and held; none without an owner";
  // The last report time is the update time the fold stamped on the rows.
  auto reported = repos.storagePools.Agent().LastReportTime(ctx);
  ASSERT_TRUE(reported && *reported);
  EXPECT_EQ(**reported, same.UpdatedAt);

  // An empty report drops every owned row, one task per owner, and leaves the logical rows.
  ASSERT_TRUE(pools.SyncOwnedPools(ctx, {}));
  EXPECT_TRUE(repos.storagePools.FindAllOwned(ctx)->empty());
  // The empty report names no owner, so every logical row is requeued; leaving and moved, still
  // pending, are not queued twice.
  EXPECT_EQ(pendingTasks(),
            (std::vector<std::string>{"StoragePool:leaving", "StoragePool:moved", "StoragePool:same",
                                      "StoragePool:unknown", "StoragePool:held"}))
      << "moved still has its task";
  // same, moved, leaving and held remain; only owned rows are removed.
  EXPECT_EQ(repos.storagePools.FindAllLogical(ctx)->size(), 4u);
}

TEST_F(StorageServicesTest, VolumeReportsFoldIntoOwnedAndLogicalRows) {
  saveVolume("same", "DONE");
  saveVolume("moved", "CREATED");
  saveVolume("held", "REMOVING");
  saveVolume("leaving", "DONE");
  saveVolume("leaving-copy", "DONE", "leaving");
  ASSERT_TRUE(volumes.SyncOwnedPVs(
      ctx, {volumeReport("same", "DONE"), volumeReport("moved", "DONE"), volumeReport("held", "DONE")}));

  // As with pools: leaving is unreported and moved changed phase, while same and held get no task.
  EXPECT_EQ(pendingTasks(), (std::vector<std::string>{"PhysicalVolume:leaving", "PhysicalVolume:moved"}));
  auto same = *repos.physicalVolumes.FindByID(ctx, "same");
  // The logical row keeps its own stable id "same" rather than the reported "sdq".
  EXPECT_EQ(std::tie(same.SizeBytes, same.ErrorMessage, same.StableID), std::make_tuple(100, "slow", "same"));
  auto held = *repos.physicalVolumes.FindByID(ctx, "held");
  // A volume being removed keeps REMOVING but takes the reported size.
  EXPECT_EQ(std::tie(held.Phase, held.SizeBytes), std::make_tuple("REMOVING", 100));
  auto copy = repos.physicalVolumes.FindByOwnerID(ctx, "held");
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::tie(copy->PoolID, copy->StableID, copy->DisplayName, copy->Phase),
            std::make_tuple("pool", "sdq", "/dev/sdq", "DONE"));

  ASSERT_TRUE(volumes.SyncOwnedPVs(ctx, {}));
  EXPECT_TRUE(repos.physicalVolumes.FindAllOwned(ctx)->empty());
  // leaving, moved, same and held; moved's pending task is not doubled.
  EXPECT_EQ(pendingTasks().size(), 4u) << "moved still has its task";
}

// A repository whose read of the logical rows is followed at once by `meanwhile`: a request that
// lands between the report's read of a logical row and its write.
template <typename Repo>
struct InterleavedRepo {
  const Repo& repo;
  mutable std::function<void()> meanwhile;

  auto FindAllLogical(const Context& ctx) const {
    auto rows = repo.FindAllLogical(ctx);
    // The callback is cleared before it runs, so it fires only once, right after this first read,
    // even if the fold reads again.
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    return rows;
  }
  // The other members forward unchanged, so only the read of the logical rows is interleaved.
  auto FindAllOwned(const Context& ctx) const { return repo.FindAllOwned(ctx); }
  auto FindByID(const Context& ctx, store::dqlite::Tx& tx, std::string_view id) const {
    return repo.FindByID(ctx, tx, id);
  }
  template <typename Entity>
  auto Save(const Context& ctx, store::dqlite::Tx& tx, const Entity& row) const {
    return repo.Save(ctx, tx, row);
  }
  template <typename Entity>
  auto UpdateInPhase(const Context& ctx, store::dqlite::Tx& tx, const Entity& row,
                     std::string_view phase) const {
    return repo.UpdateInPhase(ctx, tx, row, phase);
  }
  auto DeleteByOwnerID(const Context& ctx, store::dqlite::Tx& tx, std::string_view id) const {
    return repo.DeleteByOwnerID(ctx, tx, id);
  }
  const auto& Agent() const { return repo.Agent(); }
};

// The folds as the services configure them: a volume being removed and a pool being deleted
// keep their phase whatever a report says.
template <typename Repo>
auto volumeFold() {
  // The owned copy takes the reported phase and the logical row the reported size, while
  // PhaseRemoving is the logical phase that a report may not overwrite.
  return ownedCopies<Repo, store::PhysicalVolumeEntity, domain::PhysicalVolume>(
      domain::TaskResourcePhysicalVolume, domain::PhaseRemoving,
      [](store::PhysicalVolumeEntity& owned, const domain::PhysicalVolume& report) {
        owned.Phase = report.Status.Phase;
      },
      [](store::PhysicalVolumeEntity& logical, const domain::PhysicalVolume& report) {
        logical.SizeBytes = report.Status.SizeBytes;
      });
}
template <typename Repo>
auto poolFold() {
  // Same shape as the volume fold, with PhaseDeleting as the phase a report may not overwrite.
  return ownedCopies<Repo, store::StoragePoolEntity, domain::StoragePool>(
      domain::TaskResourceStoragePool, domain::PhaseDeleting,
      [](store::StoragePoolEntity& owned, const domain::StoragePool& report) {
        owned.Phase = report.Status.Phase;
      },
      [](store::StoragePoolEntity& logical, const domain::StoragePool& report) {
        logical.SizeBytes = report.Status.SizeBytes;
      });
}

// The agent reports what it read before a request moved the row on; its report arrives while the
// request is saved. The request must win as if the report had come first.
TEST_F(StorageServicesTest, AReportNeverUndoesARequestSavedWhileItIsFolded) {
  savePool("pool", "DONE", t0);
  saveVolume("stays", "DONE");
  saveVolume("leaves", "DONE");
  // Called directly, the fold gets the wrapped repository in place of the real one.
  ReportWrites writes(db, repos.tasks);
  using Volumes = InterleavedRepo<store::PhysicalVolumeRepo>;
  using Pools = InterleavedRepo<store::StoragePoolRepo>;

  // The reduce lands after the fold has read "leaves" in DONE and before the fold writes it.
  Volumes reducing{repos.physicalVolumes, [&] { ASSERT_TRUE(pools.Reduce(ctx, "pool", "leaves")); }};
  ASSERT_TRUE(foldReport(ctx, reducing, writes, volumeFold<Volumes>(), {volumeReport("leaves", "DONE")}));
  auto leaving = *repos.physicalVolumes.FindByID(ctx, "leaves");
  // REMOVING shows the reduce survived, and size 100 shows the report was still applied on top of
  // it.
  EXPECT_EQ(std::tie(leaving.Phase, leaving.SizeBytes), std::make_tuple("REMOVING", 100))
      << "the reduce stands and the report is folded in after it";

  Pools deleting{repos.storagePools, [&] { ASSERT_TRUE(pools.Delete(ctx, "pool")); }};
  // The report read the pool in DONE, but the deletion saved meanwhile must stand.
  ASSERT_TRUE(foldReport(ctx, deleting, writes, poolFold<Pools>(), {poolReport("pool", "DONE")}));
  EXPECT_EQ(repos.storagePools.FindByID(ctx, "pool")->Phase, "DELETING");

  // A row deleted meanwhile (its removal finished) is not brought back by the report.
  Volumes removed{repos.physicalVolumes, [&] { ASSERT_TRUE(repos.physicalVolumes.DeleteByID(ctx, "stays")); }};
  // The fold read "stays" before it was deleted, so it still holds that row when it writes.
  ASSERT_TRUE(foldReport(ctx, removed, writes, volumeFold<Volumes>(), {volumeReport("stays", "DONE")}));
  auto gone = repos.physicalVolumes.FindByID(ctx, "stays");
  // The message reads the row's phase, and gtest builds it only when the assertion fails, that is
  // when the row exists.
  ASSERT_FALSE(gone) << "brought back in " << gone->Phase;
  EXPECT_TRUE(is(gone.error(), store::ErrNotFound));
}

}  // namespace
}  // namespace zarn::service
