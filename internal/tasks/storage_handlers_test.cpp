// The pool and volume handlers as the dispatcher runs them: a task names a logical row, the row's
// phase picks the step.
#include <chrono>

#include "internal/store/errors.h"
#include "internal/tasks/tasks_test_fixture.h"

namespace zarn::tasks {
namespace {

using namespace std::chrono_literals;

// Fixed names on the rows it saves let wait messages and log lines be matched as text; the
// dispatcher is built over the fixture's deps.
class StorageHandlersTest : public TasksTest {
 protected:
  Status dispatchFor(const std::string& resource, const std::string& id) {
    return dispatcher.Dispatch(ctx, saveTask(resource, id));
  }
  // Hides the fixture's one-argument savePool; a set `owner` makes the row an owned copy of the
  // row with that ID. Name "fast" is what the pool's wait message and deletion log quote.
  store::StoragePoolEntity savePool(const std::string& phase,
                                    std::optional<std::string> owner = std::nullopt) {
    store::StoragePoolEntity p{.ID = *store::newUUID(),
                               .OwnerID = std::move(owner),
                               .Name = "fast",
                               .Type = "lvm",
                               .VgName = "quarn-fast",
                               .Phase = phase,
                               .CreatedAt = t0,
                               .UpdatedAt = t0};
    EXPECT_TRUE(pools.Save(ctx, p));
    return p;
  }
  // StableID "sda" is what the volume's wait message quotes.
  store::PhysicalVolumeEntity saveVolume(const std::string& poolID, const std::string& phase,
                                         std::optional<std::string> owner = std::nullopt) {
    store::PhysicalVolumeEntity v{.ID = *store::newUUID(),
                                  .OwnerID = std::move(owner),
                                  .PoolID = poolID,
                                  .StableID = "sda",
                                  .DisplayName = "/dev/sda",
                                  .Phase = phase,
                                  .CreatedAt = t0,
                                  .UpdatedAt = t0};
    EXPECT_TRUE(volumes.Save(ctx, v));
    return v;
  }
  // A step that has to wait fails with an error matching ErrMustBeRepeated; success or any other
  // error is not a repeat.
  static bool repeats(const Status& st) { return !st && is(st.error(), ErrMustBeRepeated); }
  bool exists(const auto& repo, const std::string& id) {
    auto row = repo.FindByID(ctx, id);
    // Any lookup error other than not-found fails the test, so a broken query is not taken for a
    // removed row.
    EXPECT_TRUE(row || is(row.error(), store::ErrNotFound));
    return bool(row);
  }

  Dispatcher dispatcher = NewDispatcher(deps);
  // An hour back, so a handler's now() stamp is plainly later, and report times can be placed
  // before or after the rows' UpdatedAt.
  const Time t0 = now() - 1h;
};

TEST_F(StorageHandlersTest, ANewPoolGoesToTheAgentAndOtherPhasesOnlyFinish) {
  auto created = savePool("CREATED");
  ASSERT_TRUE(dispatchFor("StoragePool", created.ID));
  auto moved = *pools.FindByID(ctx, created.ID);
  EXPECT_EQ(moved.Phase, "PROCESSING");
  EXPECT_GT(moved.UpdatedAt, t0);
  // Restores the two fields the hand-over may change, so the equality below proves that no other
  // field moved.
  moved.Phase = created.Phase;
  moved.UpdatedAt = created.UpdatedAt;
  EXPECT_EQ(moved, created) << "nothing else changes";
  EXPECT_FALSE(pools.FindByOwnerID(ctx, created.ID)) << "the owned row waits for the agent's report";

  // Each of these pool phases is registered with a step that returns at once: the row comes back
  // unchanged.
  for (const std::string phase : {"PROCESSING", "EXTENDING", "REDUCING", "DONE"}) {
    auto pool = savePool(phase);
    ASSERT_TRUE(dispatchFor("StoragePool", pool.ID)) << phase;
    EXPECT_EQ(*pools.FindByID(ctx, pool.ID), pool) << phase;
  }
  for (const std::string phase : {"CREATED", "DONE"}) {
    auto volume = saveVolume("p", phase);
    ASSERT_TRUE(dispatchFor("PhysicalVolume", volume.ID)) << phase;
    EXPECT_EQ(*volumes.FindByID(ctx, volume.ID), volume) << phase;
  }
  // This also proves that every phase above has a handler, since an unregistered key would log
  // this skip line.
  EXPECT_TRUE(logs.lines("no handler for key, skipping").empty()) << logs.text();
}

// The worker read the pool before its user deleted it and hands it over after: the deletion stays.
TEST_F(StorageHandlersTest, HandingOverNeverWritesAwayADeletionAskedMeanwhile) {
  // The CREATED step is called directly with the stale row; dispatching would read the current row
  // and pick the DELETING step instead.
  HandlerTable table;
  registerStoragePoolHandlers(table, deps);
  const auto read = savePool("CREATED");
  auto deleting = read;
  deleting.Phase = "DELETING";
  ASSERT_TRUE(pools.Save(ctx, deleting));
  ResourceRow stale = read;
  ASSERT_TRUE(table.at(Key{"StoragePool", "CREATED"})(ctx, stale));
  // UpdateInPhase writes only while the row is still CREATED, so the step succeeds but the stored
  // row stays DELETING.
  EXPECT_EQ(*pools.FindByID(ctx, read.ID), deleting);
}

TEST_F(StorageHandlersTest, ADeletedPoolWaitsForItsOwnedRowThenGoesWithItsLogicalVolumes) {
  auto pool = savePool("DELETING");
  // A DONE row owned by the pool, which holds the deletion until it is gone.
  savePool("DONE", pool.ID);
  auto volume = saveVolume(pool.ID, "DONE");
  // Deletion removes only the pool's logical volumes, so this owned copy must survive it.
  auto ownedVolume = saveVolume(pool.ID, "DONE", volume.ID);

  auto waiting = dispatchFor("StoragePool", pool.ID);
  EXPECT_TRUE(repeats(waiting));
  EXPECT_EQ(waiting.error().message(), "the block-storage agent to let go of pool fast");
  EXPECT_TRUE(exists(pools, pool.ID));
  EXPECT_TRUE(exists(volumes, volume.ID));

  // With the owned row gone, agentLetGo gives true and the pool goes together with its logical
  // volume.
  ASSERT_TRUE(pools.DeleteByOwnerID(ctx, pool.ID));
  ASSERT_TRUE(dispatchFor("StoragePool", pool.ID));
  EXPECT_FALSE(exists(pools, pool.ID));
  EXPECT_FALSE(exists(volumes, volume.ID));
  EXPECT_TRUE(exists(volumes, ownedVolume.ID)) << "the agent's copy goes with its next report";
  auto lines = logs.lines("deleting logical pool");
  ASSERT_EQ(lines.size(), 1u) << logs.text();
  EXPECT_NE(lines[0].find("id=" + pool.ID + " name=fast"), std::string::npos) << lines[0];
}

// A row without an owned copy that the agent was offered goes only once a report that arrived
// after the row last changed leaves it out; a row never offered goes at once.
TEST_F(StorageHandlersTest, AnOfferedRowWithoutACopyWaitsForALaterReport) {
  struct Case {
    std::string name;
    bool offered;
    std::optional<std::chrono::minutes> reportAfterChange;  // none: no report yet
    bool removed;
  };
  // Offered means ListForAgent returned the row; a report lets the row go only when saved after
  // t0, the rows' UpdatedAt: t0 + 1min removes, t0 - 1min keeps it waiting.
  const Case cases[] = {
      {"never offered", false, std::nullopt, true},
      {"offered, no report since", true, std::nullopt, false},
      {"offered, the last report came before the request", true, -1min, false},
      {"offered, a later report leaves it out", true, 1min, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, so each case resets the tables itself; offers and report times
    // would otherwise carry over.
    testsupport::TestNode::instance().resetTables();
    auto pool = savePool("DELETING");
    // The volume sits in a separate DONE pool, so deleting the first pool cannot take the volume
    // with it.
    auto volumeHolder = savePool("DONE");
    auto volume = saveVolume(volumeHolder.ID, "REMOVING");
    if (c.offered) {
      ASSERT_TRUE(pools.ListForAgent(ctx));
      ASSERT_TRUE(volumes.ListForAgent(ctx));
    }
    if (c.reportAfterChange) {
      ASSERT_TRUE(pools.Agent().SaveReportTime(ctx, t0 + *c.reportAfterChange));
      ASSERT_TRUE(volumes.Agent().SaveReportTime(ctx, t0 + *c.reportAfterChange));
    }

    EXPECT_EQ(repeats(dispatchFor("StoragePool", pool.ID)), !c.removed);
    EXPECT_EQ(repeats(dispatchFor("PhysicalVolume", volume.ID)), !c.removed);
    EXPECT_EQ(exists(pools, pool.ID), !c.removed);
    EXPECT_EQ(exists(volumes, volume.ID), !c.removed);
    if (c.removed) {
      // The offer record is removed together with its row.
      EXPECT_FALSE(*pools.Agent().WasOffered(ctx, pool.ID)) << "the offer goes with its row";
      EXPECT_FALSE(*volumes.Agent().WasOffered(ctx, volume.ID));
    }
  }
}

TEST_F(StorageHandlersTest, ARemovedVolumeWaitsForItsOwnedRow) {
  // A REDUCING pool: removing one of its volumes must leave the pool in place.
  auto pool = savePool("REDUCING");
  auto volume = saveVolume(pool.ID, "REMOVING");
  saveVolume(pool.ID, "REMOVING", volume.ID);
  auto waiting = dispatchFor("PhysicalVolume", volume.ID);
  EXPECT_TRUE(repeats(waiting));
  EXPECT_EQ(waiting.error().message(), "the block-storage agent to let go of device sda");
  EXPECT_TRUE(exists(volumes, volume.ID));

  // Once the owned copy is gone, the removal completes and deletes only the volume row.
  ASSERT_TRUE(volumes.DeleteByOwnerID(ctx, volume.ID));
  ASSERT_TRUE(dispatchFor("PhysicalVolume", volume.ID));
  EXPECT_FALSE(exists(volumes, volume.ID));
  EXPECT_TRUE(exists(pools, pool.ID));
}

}  // namespace
}  // namespace zarn::tasks
