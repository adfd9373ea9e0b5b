/*
 * Tests the block-device repo against the shared fixture's database: that FindAll orders by
 * display name, that a replacement removes the previous report, that an empty snapshot empties the
 * table, and that a failing insert leaves the previous inventory untouched.
 */
#include "internal/store/block_device_repo.h"

#include <gtest/gtest.h>

#include "internal/store/errors.h"
#include "internal/store/repo_test_fixture.h"

namespace zarn::store {
namespace {

// Builds a test device with fixed size, model and time. The state follows the pool, "in-use" with
// one and "free" without, so a pooled and an unpooled device differ in two columns.
BlockDeviceEntityHost device(std::string stableID, std::string displayName,
                             std::optional<std::string> poolID = {}) {
  return {.StableID = stableID,
          .DisplayName = displayName,
          .SizeBytes = 1LL << 30,
          .Model = "QEMU HARDDISK",
          .Serial = "serial-" + stableID,
          .State = poolID ? "in-use" : "free",
          .CurrentPoolID = poolID,
          .LastSeenAt = at(0s)};
}

class BlockDeviceRepoTest : public RepoTest {
 protected:
  // On a failed read this records the failure and returns an empty vector, so the test goes on to
  // report its comparisons.
  std::vector<BlockDeviceEntityHost> stored() {
    auto all = repo.FindAll(ctx);
    EXPECT_TRUE(all) << all.error().message();
    return all.value_or(std::vector<BlockDeviceEntityHost>{});
  }

  BlockDeviceRepo repo = NewBlockDeviceRepo(db);
};

TEST_F(BlockDeviceRepoTest, ReplaceAllStoresTheReportSortedByDisplayName) {
  auto sdb = device("wwn-b", "sdb", "pool-1");
  auto sda = device("wwn-a", "sda");
  auto nvme = device("wwn-n", "nvme0n1");
  // An earlier report is stored first, so the second call has to remove "wwn-old" rather than add
  // to it.
  ASSERT_TRUE(repo.ReplaceAll(ctx, {device("wwn-old", "sdz")}));
  ASSERT_TRUE(repo.ReplaceAll(ctx, {sdb, sda, nvme}));

  // Byte order puts "nvme0n1" before "sda" before "sdb", whatever order the report used.
  EXPECT_EQ(stored(), (std::vector{nvme, sda, sdb})) << "the old report is gone and NULL pools stay absent";
  EXPECT_EQ(*repo.FindByStableID(ctx, "wwn-b"), sdb);
  EXPECT_TRUE(failsWith(repo.FindByStableID(ctx, "wwn-old"), ErrNotFound));
}

TEST_F(BlockDeviceRepoTest, ReplaceAllWithNothingEmptiesTheTable) {
  ASSERT_TRUE(repo.ReplaceAll(ctx, {device("wwn-a", "sda")}));
  ASSERT_TRUE(repo.ReplaceAll(ctx, {}));
  EXPECT_TRUE(stored().empty());
}

TEST_F(BlockDeviceRepoTest, FailedInsertKeepsThePreviousInventory) {
  // The database refuses one stable id, as it would any failing statement.
  ASSERT_TRUE(
      db->exec(ctx,
               "CREATE TRIGGER refuse_device BEFORE INSERT ON block_device WHEN NEW.stable_id = 'refused' "
               "BEGIN SELECT RAISE(ABORT, 'device refused'); END"));
  // The destructor drops the trigger even when an ASSERT returns early, so later tests can insert
  // "refused" freely; it uses the background context and ignores the result.
  struct DropTrigger {
    std::shared_ptr<dqlite::DB> db;
    ~DropTrigger() { (void)db->exec(Context::background(), "DROP TRIGGER refuse_device"); }
  } dropTrigger{db};
  const std::vector previous{device("wwn-a", "sda"), device("wwn-b", "sdb")};
  ASSERT_TRUE(repo.ReplaceAll(ctx, previous));

  // The refused device comes third, so the two rows already inserted in this transaction must be
  // rolled back together with the delete.
  auto replaced =
      repo.ReplaceAll(ctx, {device("wwn-c", "sdc"), device("wwn-d", "sdd"), device("refused", "sde")});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "device refused") << "the failed step's error, unchanged";
  EXPECT_EQ(stored(), previous);
}

}  // namespace
}  // namespace zarn::store
