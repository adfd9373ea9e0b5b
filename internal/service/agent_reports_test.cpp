// The agents send their whole view on every poll. A report costs what it changes: one that
// matches what is stored writes nothing at all, and one that changes a few rows writes those
// with their tasks. The services here run on a handle of their own that counts every write
// statement sent through it (BEGIN and COMMIT among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/time_format.h"
#include "internal/service/attachment_service.h"
#include "internal/service/block_device_service.h"
#include "internal/service/disk_service.h"
#include "internal/service/physical_volume_service.h"
#include "internal/service/storage_pool_service.h"
#include "internal/service/vm_service.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/event_repo.h"
#include "internal/testsupport/record_ids.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;

// Members are initialised in declaration order, so db exists before the repositories and services
// that take it, and writes exists before the constructor body installs the observer.
class AgentReportsTest : public ::testing::Test {
 protected:
  AgentReportsTest() {
    // The observer sees each statement sent through this handle but counts only writes, so a fold
    // that reads and compares in memory leaves the count at zero.
    db->observeStatements([this](store::dqlite::StatementKind kind, std::chrono::nanoseconds) {
      if (kind == store::dqlite::StatementKind::Write) ++writes;
    });
  }
  // Closes only this fixture's handle; the shared test node keeps running for the tests that
  // follow.
  ~AgentReportsTest() override { db->close(); }
  // Empties the tables before each test, so rows and tasks left by one test cannot satisfy another
  // test's counts.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // The number a `SELECT count(*) …` reads.
  int64_t count(const std::string& sql) {
    auto row = db->queryRow(ctx, sql);
    // The value stays -1 when the query or the scan fails, so a failed count also fails the
    // equality check that uses it.
    int64_t n = -1;
    EXPECT_TRUE(row && row->scan(n)) << sql;
    return n;
  }
  // Without an owner this saves a user VM of kind "VM" in project alice; with one, it saves a twin
  // of kind "ComputeVM" with no project. Both get t0 as their times, so a row written later can be
  // told apart by its UpdatedAt.
  void saveVM(const std::string& id, const std::string& phase,
              std::optional<std::string> owner = std::nullopt, std::optional<int64_t> port = std::nullopt) {
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed save.
    ASSERT_TRUE(
        vmRepo.Save(ctx, store::VMEntity{.ID = id,
                                         .Kind = owner ? "ComputeVM" : "VM",
                                         .SpecName = "web",
                                         .StatusPort = port,
                                         .CreatedAt = t0,
                                         .UpdatedAt = t0,
                                         .Phase = phase,
                                         .OwnerID = owner,
                                         .ProjectID = owner ? std::nullopt : std::optional("alice")}));
  }
  // A report of the compute agent naming `twin` with that phase and port.
  static domain::VM vmReport(const std::string& twin, const std::string& owner, const std::string& phase,
                             int64_t port) {
    // The record names its twin by Status.ID and its user row by OwnerID, the two keys the VM fold
    // groups by.
    return {.Status = {.ID = twin, .Port = port, .Phase = phase}, .OwnerID = owner};
  }

  Context ctx = Context::background();
  // A handle of the fixture's own on the shared node, so the observer counts only the statements
  // this fixture's services send.
  std::shared_ptr<store::dqlite::DB> db = store::dqlite::DB::create(
      testsupport::TestNode::instance().db()->address(), store::dqlite::kDatabaseName);
  std::atomic<int> writes = 0;
  store::VMRepo vmRepo{db};
  store::AttachmentRepo attachmentRepo{db};
  store::DiskRepo diskRepo{db};
  store::StoragePoolRepo poolRepo{db};
  store::PhysicalVolumeRepo pvRepo{db};
  store::BlockDeviceRepo deviceRepo{db};
  store::TaskRepo taskRepo{db};
  store::EventRepo eventRepo{db};
  EventService events{eventRepo};
  VMService vms{db, vmRepo, taskRepo, events};
  AttachmentService attachments{db, attachmentRepo, vmRepo, diskRepo, taskRepo, events};
  DiskService disks{db, diskRepo, poolRepo, taskRepo, events};
  StoragePoolService pools{db, poolRepo, pvRepo, deviceRepo, diskRepo, taskRepo, events};
  PhysicalVolumeService volumes{db, pvRepo, poolRepo, taskRepo};
  BlockDeviceService devices{deviceRepo};
  // An hour in the past, so any row written during the test ends up with an UpdatedAt different
  // from t0.
  Time t0 = now() - 1h;
};

// Reduces a fold's list of updated twins to its size and passes any error on.
template <typename Record>
Result<size_t> sizeOf(const Result<std::vector<Record>>& answer) {
  if (!answer) return fail(answer.error());
  return answer->size();
}
// For folds that return only a Status: success counts as zero twins updated, so every fold fits
// one table below.
Result<size_t> none(const Status& st) {
  if (!st) return fail(st.error());
  return size_t{0};
}

TEST_F(AgentReportsTest, AReportThatChangesNothingWritesNothing) {
  saveVM("vm", "DONE");
  saveVM("vm-twin", "DONE", "vm", 2201);
  saveVM("settled", "DONE");  // its twin gone, nothing left for a task to do
  // A CREATED row that the report leaves unnamed but that already has an unfinished task, so the
  // fold must not queue a second one.
  saveVM("waiting", "CREATED");
  auto task = store::newTask("VM", "waiting", "CREATED");
  ASSERT_TRUE(task && taskRepo.Save(ctx, *task));
  ASSERT_TRUE(attachmentRepo.Save(ctx, {.ID = "att",
                                        .Kind = "Attachment",
                                        .SpecVMID = "vm",
                                        .SpecDiskID = "disk",
                                        .CreatedAt = t0,
                                        .Phase = "DONE",
                                        .ProjectID = "alice"}));
  ASSERT_TRUE(attachmentRepo.Save(ctx, {.ID = "att-twin",
                                        .Kind = "ComputeAttachment",
                                        .SpecVMID = "vm",
                                        .SpecDiskID = "data",
                                        .CreatedAt = t0,
                                        .Phase = "DONE",
                                        .OwnerID = "att"}));
  ASSERT_TRUE(diskRepo.Save(ctx, {.ID = "disk",
                                  .Kind = "Disk",
                                  .SpecName = "data",
                                  .SpecSizeGb = 5,
                                  .CreatedAt = t0,
                                  .Phase = "DONE",
                                  .ProjectID = "alice",
                                  .LvName = "disk-data"}));
  ASSERT_TRUE(diskRepo.Save(ctx, {.ID = "disk-twin",
                                  .Kind = "BlockStorageDisk",
                                  .SpecName = "data",
                                  .SpecSizeGb = 5,
                                  .StatusSizeGb = 5,
                                  .CreatedAt = t0,
                                  .Phase = "DONE",
                                  .OwnerID = "disk",
                                  .DevicePath = "/dev/quarn-fast/disk-data",
                                  .LvName = "disk-data"}));
  // A logical pool with no owned copy yet; the first pool report makes the copy and may save the
  // report time.
  ASSERT_TRUE(poolRepo.Save(ctx, {.ID = "pool",
                                  .Name = "fast",
                                  .Type = "lvm",
                                  .VgName = "quarn-fast",
                                  .Phase = "DONE",
                                  .CreatedAt = t0,
                                  .UpdatedAt = t0}));
  ASSERT_TRUE(pvRepo.Save(ctx, {.ID = "pv",
                                .PoolID = "pool",
                                .StableID = "sda",
                                .DisplayName = "/dev/sda",
                                .Phase = "DONE",
                                .CreatedAt = t0,
                                .UpdatedAt = t0}));

  // Each view matches the stored rows field by field, so after the first run a fold finds nothing
  // to change.
  const std::vector<domain::VM> vmView{vmReport("vm-twin", "vm", "DONE", 2201)};
  const std::vector<domain::Attachment> attachmentView{
      {.Status = {.ID = "att-twin", .Phase = "DONE"}, .OwnerID = "att"}};
  const std::vector<domain::Disk> diskView{
      {.Spec = {.Name = "data"},
       .Status = {.SizeGb = 5, .Phase = "DONE", .DevicePath = "/dev/quarn-fast/disk-data"}}};
  const std::vector<domain::StoragePool> poolView{
      {.Spec = {.Name = "fast", .Type = "lvm", .VgName = "quarn-fast"},
       .Status = {.SizeBytes = 2000, .FreeBytes = 1500, .Phase = "DONE"},
       .OwnerID = "pool"}};
  const std::vector<domain::PhysicalVolume> volumeView{
      {.Spec = {.PoolID = "pool", .StableID = "sda", .DisplayName = "/dev/sda"},
       .Status = {.SizeBytes = 1000, .Phase = "DONE"},
       .OwnerID = "pv"}};
  const std::vector<domain::BlockDevice> inventory{{.StableID = "sda",
                                                    .DisplayName = "/dev/sda",
                                                    .SizeBytes = 1000,
                                                    .State = "used",
                                                    .CurrentPoolID = "pool"}};

  // Each fold is paired with a name that SCOPED_TRACE attaches to its failures.
  const std::vector<std::pair<std::string, std::function<Result<size_t>()>>> folds = {
      {"compute VMs", [&] { return sizeOf(vms.UpdateComputeVMsBatch(ctx, vmView)); }},
      {"compute attachments",
       [&] { return sizeOf(attachments.UpdateComputeAttachmentsBatch(ctx, attachmentView)); }},
      {"disks", [&] { return sizeOf(disks.SyncDisks(ctx, diskView)); }},
      {"pools", [&] { return none(pools.SyncOwnedPools(ctx, poolView)); }},
      {"physical volumes", [&] { return none(volumes.SyncOwnedPVs(ctx, volumeView)); }},
      {"block-device inventory", [&] { return none(devices.ReplaceInventory(ctx, inventory)); }},
  };
  for (const auto& [name, fold] : folds) {
    SCOPED_TRACE(name);
    // The first run may still write, for example owned copies and the report time, so it stays
    // outside the measured stretch.
    ASSERT_TRUE(fold()) << "the first report brings the rows in line";
    // Reset after the first report, so only the repeats are counted.
    writes = 0;
    // Two repeats: the second shows that the first repeat left nothing behind, such as a newly
    // saved report time, that a later report would change again.
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto again = fold();
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, 0u) << "no twin updated";
    }
    // The count includes BEGIN and COMMIT, so zero means no transaction was opened at all.
    EXPECT_EQ(writes.load(), 0);
  }
  // No fold queued a task: not for "waiting", which already has one, and not for "settled", whose
  // DONE row nothing can move on.
  EXPECT_EQ(count("SELECT count(*) FROM task"), 1) << "only the waiting VM's own task";
}

// A report of 250 twins of which 130, more than one transaction holds, changed.
TEST_F(AgentReportsTest, AReportWritesExactlyTheTwinsItChangesWithTheirTasks) {
  constexpr int kTwins = 250;
  std::vector<domain::VM> view;
  std::vector<std::string> changed;
  for (int i = 0; i < kTwins; ++i) {
    const std::string vm = "vm-" + std::to_string(i), twin = "twin-" + std::to_string(i);
    saveVM(vm, "PROCESSING");
    saveVM(twin, "PROCESSING", vm, 2000 + i);
    // The even values of i give 125 twins, and the odd values 1, 3, 5, 7 and 9 below 10 add 5
    // more, for 130.
    const bool moves = i % 2 == 0 || i < 10;
    view.push_back(vmReport(twin, vm, moves ? "DONE" : "PROCESSING", 2000 + i));
    if (moves) changed.push_back(twin);
  }
  ASSERT_EQ(changed.size(), 130u);

  auto answer = vms.UpdateComputeVMsBatch(ctx, view);
  // The answer lists the changed twins in the order the view names them, which is ascending i.
  EXPECT_EQ(testsupport::idsOf(answer), changed) << "in report order";
  std::vector<std::string> written;
  for (const auto& kind : {"VM", "ComputeVM"}) {
    auto rows = vmRepo.FindAllByKind(ctx, kind);
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) {
      // Rows still at t0 were never written; the user VMs must all stay at t0, since the report
      // changes only twins.
      if (row.UpdatedAt != t0) written.push_back(row.ID);
    }
  }
  std::sort(written.begin(), written.end());
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(written, changed);
  // Each changed twin is now DONE and has a ComputeVM task queued for it.
  EXPECT_EQ(count("SELECT count(*) FROM task WHERE resource = 'ComputeVM' AND resource_id IN "
                  "(SELECT id FROM vm WHERE kind = 'ComputeVM' AND phase = 'DONE')"),
            130);
  // A total of exactly 130 shows that no user VM got a task: the report names every one of them as
  // some twin's owner, so none is looked at again.
  EXPECT_EQ(count("SELECT count(*) FROM task"), 130) << "one task per changed twin, none for the named VMs";
}

// An unchanged inventory is not written again; the listing still shows when the latest report
// arrived, and after a restart the stored time until the next report.
TEST_F(AgentReportsTest, TheInventoryIsWrittenOnlyWhenADeviceChanges) {
  const std::vector<domain::BlockDevice> inventory{
      {.StableID = "sda", .DisplayName = "/dev/sda", .SizeBytes = 1000, .State = "free"},
      {.StableID = "sdb", .DisplayName = "/dev/sdb", .SizeBytes = 1000, .State = "free"}};
  // Listed times carry microseconds: a report in the same microsecond as `now()` lists as before it.
  auto microsNow = [] { return std::chrono::floor<std::chrono::microseconds>(now()); };
  // Both devices list the same LastSeenAt, the time of the latest report, parsed here so it can be
  // compared.
  auto seenAt = [](const Result<std::vector<domain::BlockDevice>>& listed) {
    EXPECT_TRUE(listed && listed->size() == 2u);
    EXPECT_EQ(listed->at(0).LastSeenAt, listed->at(1).LastSeenAt);
    return domain::parseTime(listed->at(0).LastSeenAt);
  };
  ASSERT_TRUE(devices.ReplaceInventory(ctx, inventory));
  const Time stored = seenAt(devices.List(ctx));

  writes = 0;
  // Taken before the second report and floored to microseconds, so a report in that same
  // microsecond does not list as earlier.
  const Time beforeSecond = microsNow();
  ASSERT_TRUE(devices.ReplaceInventory(ctx, inventory));
  // The inventory is unchanged, so not one statement is written.
  EXPECT_EQ(writes.load(), 0);
  // The running service still lists the second report's arrival, although nothing was stored for
  // it.
  EXPECT_GE(seenAt(devices.List(ctx)), beforeSecond);
  // A new service over the same repository lists the time stored by the first report.
  EXPECT_EQ(seenAt(BlockDeviceService(deviceRepo).List(ctx)), stored)
      << "a restarted service shows the stored time";

  auto taken = inventory;
  // One device changes state, so this report has to write the inventory.
  taken[1].State = "used";
  const Time beforeChange = microsNow();
  ASSERT_TRUE(devices.ReplaceInventory(ctx, taken));
  EXPECT_GT(writes.load(), 0);
  // A new service now lists a time at or after the change, which shows the time was stored
  // together with the change.
  EXPECT_GE(seenAt(BlockDeviceService(deviceRepo).List(ctx)), beforeChange);
  EXPECT_EQ(devices.List(ctx)->at(1).State, "used");
}

}  // namespace
}  // namespace zarn::service
