#pragma once

#include <string>

#include "internal/api/attachment_handler.h"
#include "internal/api/change_handler.h"
#include "internal/api/disk_handler.h"
#include "internal/api/event_handler.h"
#include "internal/api/resources_handler.h"
#include "internal/api/storage_test_fixture.h"
#include "internal/api/vm_handler.h"

namespace zarn::api {

// Every group of routes on one router, as the binary mounts them, with the real services over
// the test node and the project limits given; `everyRow` tells whether a request wrote anything.
class AllRoutesTest : public StorageTest {
 protected:
  explicit AllRoutesTest(service::ProjectLimits projectLimits = {}) : limits(projectLimits) {
    router = NewRouter(AuthMiddleware("agent-token", auth),
                       {&authHandler, &vmHandler, &diskHandler, &attachmentHandler, &eventHandler,
                        &resourcesHandler, &poolHandler, &volumeHandler, &deviceHandler, &changeHandler});
  }

  static std::string vmBody(const std::string& name) {
    return R"({"spec":{"name":")" + name +
           R"(","memoryMb":512,"cpuCores":1,"login":"root","password":"hunter2"}})";
  }
  static std::string diskBody(const std::string& name, const std::string& poolID) {
    return R"({"spec":{"name":")" + name + R"(","sizeGb":5,"poolId":")" + poolID + R"("}})";
  }
  static std::string attachBody(const std::string& vmID, const std::string& diskID) {
    return R"({"spec":{"vmId":")" + vmID + R"(","diskId":")" + diskID + R"("}})";
  }
  // The id of what `token` creates with a request that must succeed.
  std::string created(const std::string& token, const std::string& target, const std::string& body) {
    auto a = as(token, "POST", target, body);
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    return idOf(a);
  }
  // One user's VM, disk and attachment, made through the routes (which also write its events).
  struct Owned {
    std::string vm, disk, attachment;
  };
  Owned createAll(const std::string& token, const std::string& prefix, const std::string& poolID) {
    Owned o;
    o.vm = created(token, "/api/v1/vm", vmBody(prefix + "-vm"));
    o.disk = created(token, "/api/v1/disk", diskBody(prefix + "-disk", poolID));
    o.attachment = created(token, "/api/v1/attachment", attachBody(o.vm, o.disk));
    return o;
  }
  // Every stored row of the tables that hold state, as text: equal before and after means that
  // nothing was written.
  std::string everyRow() {
    std::string all;
    for (const char* table : {"app_user", "session", "vm", "disk", "attachment", "storage_pool",
                              "physical_volume", "block_device", "event", "task", "agent_view"}) {
      auto columns = db->query(Context::background(),
                               std::string("SELECT name FROM pragma_table_info('") + table + "')");
      EXPECT_TRUE(columns) << table;
      std::string row = "''";
      for (const auto& c : *columns) {
        std::string name;
        EXPECT_TRUE(c.scan(name));
        row += "||quote(" + name + ")||','";
      }
      std::string text;
      auto r = db->queryRow(Context::background(),
                            "SELECT coalesce(group_concat(" + row + ", ';'), '') FROM " + table);
      EXPECT_TRUE(r && r->scan(text)) << table;
      all += std::string(table) + ":" + text + "\n";
    }
    return all;
  }

  service::ProjectLimits limits;
  service::VMService vmService{db, vms, taskRepo, events, limits};
  service::DiskService diskService{db, disks, pools, taskRepo, events, limits};
  service::AttachmentService attachmentService{db, attachments, vms, disks, taskRepo, events, limits};
  VMHandler vmHandler{vmService, resources, projects};
  DiskHandler diskHandler{diskService, resources, projects};
  AttachmentHandler attachmentHandler{attachmentService, projects};
  EventHandler eventHandler{events, projects};
  ResourcesHandler resourcesHandler{resources};
  store::ChangeRepo changeRepo{db};
  service::ChangeService changeService{changeRepo};
  ChangeFeed changeFeed{changeService};
  ChangeHandler changeHandler{changeFeed, {}};
};

}  // namespace zarn::api
