#pragma once

#include <gtest/gtest.h>

#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/uuid.h"
#include "internal/store/vm_repo.h"
#include "internal/tasks/dispatcher.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/test_node.h"

namespace zarn::tasks {

// Real repositories on the executable's node, empty tables, and the log captured.
class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  store::VMEntity saveVM(const std::string& phase) {
    store::VMEntity vm;
    vm.ID = *store::newUUID();
    vm.Kind = "VM";
    vm.SpecName = "vm";
    vm.CreatedAt = now();
    vm.Phase = phase;
    EXPECT_TRUE(vms.Save(ctx, vm));
    return vm;
  }
  // A pool row in `phase`; pools belong to no project.
  store::StoragePoolEntity savePool(const std::string& phase) {
    store::StoragePoolEntity pool{.ID = *store::newUUID(),
                                  .Name = "pool",
                                  .Type = "lvm",
                                  .VgName = "vg",
                                  .Phase = phase,
                                  .CreatedAt = now(),
                                  .UpdatedAt = now()};
    EXPECT_TRUE(pools.Save(ctx, pool));
    return pool;
  }
  // A user's disk named "data" in alice's project.
  store::BlockDeviceEntity saveDisk(const std::string& phase,
                                    std::optional<std::string> poolID = std::nullopt) {
    store::BlockDeviceEntity disk{.ID = *store::newUUID(),
                                  .Kind = "Disk",
                                  .SpecName = "data",
                                  .SpecSizeGb = 5,
                                  .CreatedAt = now(),
                                  .Phase = phase,
                                  .ProjectID = "alice",
                                  .PoolID = poolID,
                                  .LvName = "disk-data"};
    EXPECT_TRUE(disks.Save(ctx, disk));
    return disk;
  }
  store::TaskEntity saveTask(const std::string& resource, const std::string& resourceID,
                             Time createdAt = {}) {
    store::TaskEntity t{*store::newUUID(), resource, "CREATED", resourceID, createdAt, {}};
    EXPECT_TRUE(tasks.Save(ctx, t));
    return t;
  }
  std::string taskPhase(const store::TaskEntity& t) {
    auto row = db->queryRow(ctx, "SELECT phase FROM task WHERE id = ?", {t.ID});
    std::string phase;
    EXPECT_TRUE(row && row->scan(phase));
    return phase;
  }

  testsupport::LogCapture logs;
  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::VMRepo vms = store::NewVMRepo(db);
  store::DiskRepo disks = store::NewDiskRepo(db);
  store::AttachmentRepo attachments = store::NewAttachmentRepo(db);
  store::TaskRepo tasks = store::NewTaskRepo(db);
  store::StoragePoolRepo pools = store::NewStoragePoolRepo(db);
  store::PhysicalVolumeRepo volumes = store::NewPhysicalVolumeRepo(db);
  store::EventRepo events = store::NewEventRepo(db);
  Deps deps{vms, disks, attachments, tasks, pools, volumes, events, db};
};

}  // namespace zarn::tasks
