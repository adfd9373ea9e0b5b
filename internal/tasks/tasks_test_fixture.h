/*
 * A gtest fixture for the task tests: every test starts from reset tables on the process-wide test
 * node, with a captured log, a background context, and the app's repositories plus the handler
 * deps built from them. Its helpers save VM, pool, disk and task rows under new UUIDs; a failed
 * save fails the test through EXPECT, but the row is still returned.
 */
#pragma once

#include <gtest/gtest.h>

#include "internal/app/wiring.h"
#include "internal/store/uuid.h"
#include "internal/tasks/dispatcher.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/pool_rows.h"
#include "internal/testsupport/test_node.h"

namespace zarn::tasks {

// The process's repositories on the executable's node, empty tables, and the log captured.
class TasksTest : public ::testing::Test {
 protected:
  // The one node is shared by every test, so resetting here keeps rows from earlier tests out.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  store::VMEntity saveVM(const std::string& phase) {
    store::VMEntity vm;
    vm.ID = *store::newUUID();
    vm.Kind = "VM";
    vm.SpecName = "vm";
    vm.CreatedAt = now();
    vm.Phase = phase;
    EXPECT_TRUE(repos.vms.Save(ctx, vm));
    return vm;
  }
  // A pool row in `phase`; pools belong to no project.
  store::StoragePoolEntity savePool(const std::string& phase) {
    return testsupport::savePool(repos.storagePools, {.phase = phase});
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
    EXPECT_TRUE(repos.disks.Save(ctx, disk));
    return disk;
  }
  store::TaskEntity saveTask(const std::string& resource, const std::string& resourceID,
                             Time createdAt = {}) {
    // Tasks are saved in "CREATED", the ready phase the worker's claim picks up.
    store::TaskEntity t{*store::newUUID(), resource, "CREATED", resourceID, createdAt, {}};
    EXPECT_TRUE(repos.tasks.Save(ctx, t));
    return t;
  }
  std::string taskPhase(const store::TaskEntity& t) {
    // Reads the phase straight from the task table, past the repo, to see what the worker wrote.
    auto row = db->queryRow(ctx, "SELECT phase FROM task WHERE id = ?", {t.ID});
    std::string phase;
    EXPECT_TRUE(row && row->scan(phase));
    return phase;
  }

  testsupport::LogCapture logs;
  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  app::Repositories repos{db};
  // Members initialise in declaration order, so deps is built after repos; moving it above repos
  // would read an unbuilt object.
  Deps deps = repos.handlerDeps();
};

}  // namespace zarn::tasks
