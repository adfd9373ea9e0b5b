#include "tools/blockstorage_agent/blockstorage_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/json/writer.h"
#include "tools/blockstorage_agent/state_file.h"

namespace zarn::blockstorage_agent {
namespace {

constexpr int64_t GiB = kBytesPerGb;

domain::BlockDevice device(const std::string& id, int64_t sizeGb) {
  return {
      .StableID = id, .DisplayName = "/dev/" + id, .SizeBytes = sizeGb * GiB, .Model = "m", .Serial = "s"};
}

domain::StoragePool pool(const std::string& id, const std::string& name, const std::string& phase) {
  return {.Spec = {.Name = name, .Type = "lvm", .VgName = "quarn-" + name},
          .Status = {.ID = id, .Phase = phase}};
}

domain::PhysicalVolume volume(const std::string& id, const std::string& poolID, const std::string& stableID,
                              const std::string& phase) {
  return {.Spec = {.PoolID = poolID, .StableID = stableID, .DisplayName = "/dev/" + stableID},
          .Status = {.ID = id, .Phase = phase}};
}

// A blockstorage disk as the server lists it; the user's own row carries no owner.
domain::Disk twin(const std::string& id, const std::string& name, const std::string& poolID, int64_t sizeGb,
                  const std::string& phase) {
  return {.Spec = {.Name = name, .SizeGb = sizeGb, .PoolID = poolID},
          .Status = {.ID = id, .Phase = phase, .LvName = "disk-" + name},
          .OwnerID = "user-" + id};
}

std::map<std::string, std::string> deviceStates(const Reports& reports) {
  std::map<std::string, std::string> out;
  for (const auto& d : reports.inventory)
    out[d.StableID] = d.State + (d.CurrentPoolID ? " " + *d.CurrentPoolID : "");
  return out;
}

std::map<std::string, std::string> volumeDevices(const Reports& reports) {
  std::map<std::string, std::string> out;
  for (const auto& v : reports.volumes) out[*v.OwnerID] = v.Spec.StableID + " " + v.Status.Phase;
  return out;
}

const domain::StoragePool* reportedPool(const Reports& reports, const std::string& poolID) {
  for (const auto& p : reports.pools) {
    if (p.OwnerID == poolID) return &p;
  }
  return nullptr;
}

const domain::Disk* reportedDisk(const Reports& reports, const std::string& diskID) {
  for (const auto& d : reports.disks) {
    if (d.OwnerID == diskID) return &d;
  }
  return nullptr;
}

class BlockStorageStateTest : public ::testing::Test {
 protected:
  Reports apply(const ServerView& view) {
    state.apply(view);
    return state.reports();
  }
  // The pool "fast" built on a and b (20 GiB); c stays free.
  void buildFast() {
    apply({.pools = {pool("p1", "fast", "PROCESSING")},
           .volumes = {volume("v1", "p1", "a", "CREATED"), volume("v2", "p1", "b", "CREATED")}});
  }

  BlockStorageState state{{device("a", 10), device("b", 10), device("c", 20)}};
};

// Only the pool the server hands over is built, from its own new volumes; the devices it takes
// leave the free list and name their pool.
TEST_F(BlockStorageStateTest, BuildsAPoolFromItsCreatedVolumes) {
  const auto reports =
      apply({.pools = {pool("p1", "fast", "PROCESSING"), pool("p2", "slow", "CREATED")},
             .volumes = {volume("v1", "p1", "a", "CREATED"), volume("v2", "p1", "b", "CREATED"),
                         volume("v3", "p2", "c", "CREATED")}});
  ASSERT_EQ(reports.pools.size(), 1u);
  const auto& fast = reports.pools[0];
  EXPECT_EQ(fast.OwnerID, "p1");
  EXPECT_EQ(fast.Spec.VgName, "quarn-fast");
  EXPECT_EQ(fast.Status.Phase, "DONE");
  EXPECT_EQ(fast.Status.SizeBytes, 20 * GiB);
  EXPECT_EQ(fast.Status.FreeBytes, 20 * GiB);
  EXPECT_FALSE(fast.Status.ErrorMessage);
  EXPECT_EQ(volumeDevices(reports), (std::map<std::string, std::string>{{"v1", "a DONE"}, {"v2", "b DONE"}}));
  EXPECT_EQ(reports.volumes[0].Spec.PoolID, "p1");
  EXPECT_EQ(reports.volumes[0].Status.SizeBytes, 10 * GiB);
  EXPECT_EQ(deviceStates(reports),
            (std::map<std::string, std::string>{{"a", "in-pool p1"}, {"b", "in-pool p1"}, {"c", "free"}}));
}

// A volume takes room from its pool and has the path /dev/<vg>/<lv>; one that does not fit is
// reported failed without a path; removing a volume gives its room back and leaves it out.
TEST_F(BlockStorageStateTest, BuildsAndRemovesLogicalVolumesInTheirPool) {
  buildFast();
  const domain::Disk userRow{.Spec = {.Name = "data", .SizeGb = 3, .PoolID = "p1"},
                             .Status = {.ID = "user-d1"}};
  const ServerView created{
      .pools = {pool("p1", "fast", "DONE")},
      .disks = {userRow, twin("d1", "data", "p1", 3, "CREATED"), twin("d2", "huge", "p1", 18, "CREATED")}};
  auto reports = apply(created);
  ASSERT_EQ(reports.disks.size(), 2u);
  const auto* data = reportedDisk(reports, "d1");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Spec.Name, "data");
  EXPECT_EQ(data->Status.Phase, "DONE");
  EXPECT_EQ(data->Status.DevicePath, "/dev/quarn-fast/disk-data");
  EXPECT_EQ(data->Status.SizeGb, 3);
  const auto* huge = reportedDisk(reports, "d2");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->Status.Phase, "FAILED");
  EXPECT_FALSE(huge->Status.DevicePath);
  EXPECT_EQ(huge->Status.ErrorMessage, "volume group \"quarn-fast\" has " + std::to_string(17 * GiB) +
                                           " bytes free, " + std::to_string(18 * GiB) + " needed");
  EXPECT_FALSE(data->Status.ErrorMessage);
  EXPECT_EQ(reportedPool(reports, "p1")->Status.FreeBytes, 17 * GiB);

  // Listed again as the server now shows them: nothing is built twice.
  EXPECT_EQ(apply({.pools = {pool("p1", "fast", "DONE")},
                   .disks = {twin("d1", "data", "p1", 3, "DONE"), twin("d2", "huge", "p1", 18, "FAILED")}})
                .disks.size(),
            2u);

  reports =
      apply({.pools = {pool("p1", "fast", "DONE")},
             .disks = {twin("d1", "data", "p1", 3, "DELETING"), twin("d2", "huge", "p1", 18, "DELETING")}});
  EXPECT_TRUE(reports.disks.empty());
  EXPECT_EQ(reportedPool(reports, "p1")->Status.FreeBytes, 20 * GiB);
}

// Volumes join and leave their pool by their own phase, whatever the pool's says: here a report
// sent before the server moved the pool on has set it back to "DONE". A volume gives up its
// device only while the rest holds the logical volumes, and is tried again each round until it
// can; a device that cannot join makes its volume "FAILED", which is not tried again.
TEST_F(BlockStorageStateTest, VolumesJoinAndLeaveTheirPoolByTheirOwnPhase) {
  buildFast();
  const auto disk = twin("d1", "data", "p1", 12, "DONE");
  apply({.pools = {pool("p1", "fast", "DONE")}, .disks = {twin("d1", "data", "p1", 12, "CREATED")}});

  auto reports = apply({.pools = {pool("p1", "fast", "DONE")},
                        .volumes = {volume("v1", "p1", "a", "DONE"), volume("v2", "p1", "b", "REMOVING")},
                        .disks = {disk}});
  EXPECT_EQ(reportedPool(reports, "p1")->Status.Phase, "DONE");
  EXPECT_NE(
      reportedPool(reports, "p1")->Status.ErrorMessage.value_or("").find("cannot remove physical volume v2"),
      std::string::npos);
  EXPECT_EQ(volumeDevices(reports), (std::map<std::string, std::string>{{"v1", "a DONE"}, {"v2", "b DONE"}}));

  // c joins and makes room; a is taken by the pool itself, so v4 fails with the reason.
  const ServerView extended{
      .pools = {pool("p1", "fast", "DONE")},
      .volumes = {volume("v1", "p1", "a", "DONE"), volume("v2", "p1", "b", "REMOVING"),
                  volume("v3", "p1", "c", "CREATED"), volume("v4", "p1", "a", "CREATED")},
      .disks = {disk}};
  reports = apply(extended);
  EXPECT_EQ(reportedPool(reports, "p1")->Status.ErrorMessage, "block device \"a\" is not free");
  EXPECT_EQ(reportedPool(reports, "p1")->Status.SizeBytes, 40 * GiB);
  EXPECT_EQ(volumeDevices(reports),
            (std::map<std::string, std::string>{
                {"v1", "a DONE"}, {"v2", "b DONE"}, {"v3", "c DONE"}, {"v4", "a FAILED"}}));
  EXPECT_EQ(reports.volumes.back().Status.ErrorMessage, "block device \"a\" is not free");

  // The same lists again: the removal now fits, the failed volume is not tried again.
  reports = apply(extended);
  EXPECT_FALSE(reportedPool(reports, "p1")->Status.ErrorMessage);
  EXPECT_EQ(reportedPool(reports, "p1")->Status.SizeBytes, 30 * GiB);
  EXPECT_EQ(reportedPool(reports, "p1")->Status.FreeBytes, 18 * GiB);
  EXPECT_EQ(volumeDevices(reports),
            (std::map<std::string, std::string>{{"v1", "a DONE"}, {"v3", "c DONE"}, {"v4", "a FAILED"}}));
  EXPECT_EQ(deviceStates(reports),
            (std::map<std::string, std::string>{{"a", "in-pool p1"}, {"b", "free"}, {"c", "in-pool p1"}}));

  // A failed volume being removed never held a device: it is left out at once.
  reports = apply({.pools = {pool("p1", "fast", "REDUCING")},
                   .volumes = {volume("v1", "p1", "a", "DONE"), volume("v3", "p1", "c", "DONE"),
                               volume("v4", "p1", "a", "REMOVING")},
                   .disks = {disk}});
  EXPECT_EQ(volumeDevices(reports), (std::map<std::string, std::string>{{"v1", "a DONE"}, {"v3", "c DONE"}}));
}

// A pool being deleted waits, reported "DELETING", until its last volume is gone; then the pool
// and its volumes are left out and its devices are free again.
TEST_F(BlockStorageStateTest, DeletesAPoolOnceItsVolumesAreGone) {
  buildFast();
  apply({.pools = {pool("p1", "fast", "DONE")}, .disks = {twin("d1", "data", "p1", 1, "CREATED")}});

  auto reports =
      apply({.pools = {pool("p1", "fast", "DELETING")}, .disks = {twin("d1", "data", "p1", 1, "DONE")}});
  EXPECT_EQ(reportedPool(reports, "p1")->Status.Phase, "DELETING");
  EXPECT_EQ(reports.volumes.size(), 2u);

  reports =
      apply({.pools = {pool("p1", "fast", "DELETING")}, .disks = {twin("d1", "data", "p1", 1, "DELETING")}});
  EXPECT_TRUE(reports.pools.empty());
  EXPECT_TRUE(reports.volumes.empty());
  EXPECT_TRUE(reports.disks.empty());
  EXPECT_EQ(deviceStates(reports),
            (std::map<std::string, std::string>{{"a", "free"}, {"b", "free"}, {"c", "free"}}));
}

// A pool that cannot be built is reported failed with the reason and holds no device; deleting
// it leaves it out. A pool whose row vanished takes its volumes and devices with it.
TEST_F(BlockStorageStateTest, ReportsAPoolThatCannotBeBuiltAndForgetsVanishedPools) {
  buildFast();
  auto reports =
      apply({.pools = {pool("p1", "fast", "DONE"), pool("p2", "slow", "PROCESSING")},
             .volumes = {volume("v3", "p2", "c", "CREATED"), volume("v4", "p2", "zz", "CREATED")}});
  const auto* slow = reportedPool(reports, "p2");
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->Status.Phase, "FAILED");
  EXPECT_EQ(slow->Status.ErrorMessage, "block device \"zz\" is not on this host");
  EXPECT_FALSE(slow->Status.SizeBytes);
  EXPECT_EQ(deviceStates(reports)["c"], "free");

  reports = apply({.pools = {pool("p1", "fast", "DONE"), pool("p2", "slow", "DELETING")}});
  EXPECT_FALSE(reportedPool(reports, "p2"));

  apply({.pools = {pool("p1", "fast", "DONE")}, .disks = {twin("d1", "data", "p1", 1, "CREATED")}});
  reports = apply({});
  EXPECT_TRUE(reports.pools.empty());
  EXPECT_TRUE(reports.disks.empty());
  EXPECT_EQ(deviceStates(reports),
            (std::map<std::string, std::string>{{"a", "free"}, {"b", "free"}, {"c", "free"}}));
}

// An agent killed and started again over its state file finds the host as it was: the groups
// with their members and logical volumes, what it could not build, and the devices each holds.
// It reports what it reported before and goes on from there: a removal frees the room it held.
TEST_F(BlockStorageStateTest, ARestoredAgentFindsTheHostAsItWas) {
  buildFast();
  apply({.pools = {pool("p1", "fast", "DONE"), pool("p2", "slow", "PROCESSING")},
         .volumes = {volume("v3", "p1", "zz", "CREATED"), volume("v4", "p2", "missing", "CREATED")},
         .disks = {twin("d1", "data", "p1", 3, "CREATED"), twin("d2", "huge", "p1", 30, "CREATED")}});
  const Reports before = state.reports();

  char dir[] = "/tmp/zarn-bs-state.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/state.json";
  StateFile file(path);
  auto none = file.read();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no file yet: a fresh host";
  ASSERT_TRUE(file.save(before));
  auto saved = StateFile(path).read();
  ASSERT_TRUE(saved && *saved);
  auto restored = BlockStorageState::restore({device("a", 10), device("b", 10), device("c", 20)}, **saved);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(json::encodeBody(restored->reports()).value(), json::encodeBody(before).value());
  EXPECT_EQ(deviceStates(restored->reports()), deviceStates(before));
  EXPECT_EQ(reportedPool(restored->reports(), "p1")->Status.FreeBytes, 17 * GiB);

  restored->apply({.pools = {pool("p1", "fast", "DONE")},
                   .disks = {twin("d1", "data", "p1", 3, "DELETING")}});
  EXPECT_EQ(reportedPool(restored->reports(), "p1")->Status.FreeBytes, 20 * GiB);

  // A file that does not fit the host is refused, not half applied.
  auto elsewhere = BlockStorageState::restore({device("c", 20)}, **saved);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message(), "restore pool p1: block device \"a\" is not on this host");
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace zarn::blockstorage_agent
