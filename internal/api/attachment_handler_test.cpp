#include "internal/api/attachment_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "internal/api/disk_handler.h"
#include "internal/api/resource_api_test_fixture.h"
#include "internal/api/vm_handler.h"
#include "internal/json/decode.h"
#include "internal/store/uuid.h"

namespace zarn::api {
namespace {

// The attachment routes through the real router, beside the VM and disk routes, with the real
// task worker run where a test drives an attachment along. Disks are saved as rows: a user's
// "Disk" and its block-storage twin, which carries the device path.
class AttachmentHandlerTest : public ResourceApiTest {
 protected:
  AttachmentHandlerTest() {
    router = NewRouter(AuthMiddleware("agent-token", auth),
                       {&authHandler, &vmHandler, &diskHandler, &attachmentHandler});
  }

  // The compute agent on the attachment routes.
  Answer agent(std::string_view method, std::string body = "") {
    return call(method, "/api/v1/attachment/compute/all", std::move(body),
                {{"X-Service-Token", "agent-token"}});
  }
  // The agent's list, decoded.
  std::vector<domain::Attachment> agentList() {
    auto listed = agent("GET");
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<domain::Attachment> twins;
    EXPECT_TRUE(json::decodeBody(listed.body, twins)) << listed.body;
    return twins;
  }
  std::optional<domain::Attachment> listedTwinOf(const std::string& attachmentID) {
    for (auto& twin : agentList()) {
      if (twin.OwnerID == attachmentID) return twin;
    }
    return std::nullopt;
  }
  // The agent's report: each twin it knows with the phase it has reached.
  static std::string report(const std::vector<domain::Attachment>& twins, const std::string& phase) {
    std::string body = "[";
    for (const auto& t : twins) {
      if (body.size() > 1) body += ",";
      body += R"({"ownerId":")" + t.OwnerID.value_or("") + R"(","status":{"id":")" + t.Status.ID +
              R"(","phase":")" + phase + R"("}})";
    }
    return body + "]";
  }
  static std::string attachBody(const std::string& vmID, const std::string& diskID) {
    return R"({"spec":{"vmId":")" + vmID + R"(","diskId":")" + diskID + R"("}})";
  }
  std::string attach(const std::string& token, const std::string& vmID, const std::string& diskID) {
    auto a = as(token, "POST", "/api/v1/attachment", attachBody(vmID, diskID));
    EXPECT_EQ(a.status, 200) << a.body;
    return idOf(a);
  }
  std::string saveVM(const std::string& token, const std::string& phase = "DONE") {
    store::VMEntity vm{.ID = *store::newUUID(),
                       .Kind = "VM",
                       .SpecName = "web",
                       .CreatedAt = now(),
                       .Phase = phase,
                       .ProjectID = principalOf(token).UserID};
    EXPECT_TRUE(vms.Save(Context::background(), vm));
    return vm.ID;
  }
  // A user's disk and, with a device path, its block-storage twin as the storage side leaves it.
  store::BlockDeviceEntity saveDisk(const std::string& token, const std::string& name,
                                    const std::string& phase,
                                    std::optional<std::string> devicePath = std::nullopt) {
    store::BlockDeviceEntity disk{.ID = *store::newUUID(),
                                  .Kind = "Disk",
                                  .SpecName = name,
                                  .SpecSizeGb = 10,
                                  .CreatedAt = now(),
                                  .Phase = phase,
                                  .ProjectID = principalOf(token).UserID};
    EXPECT_TRUE(disks.Save(Context::background(), disk));
    if (devicePath) saveDiskTwin(disk, *devicePath);
    return disk;
  }
  void saveDiskTwin(const store::BlockDeviceEntity& disk, const std::string& devicePath) {
    store::BlockDeviceEntity twin{.ID = *store::newUUID(),
                                  .Kind = "BlockStorageDisk",
                                  .SpecName = disk.SpecName,
                                  .SpecSizeGb = disk.SpecSizeGb,
                                  .CreatedAt = now(),
                                  .Phase = "DONE",
                                  .OwnerID = disk.ID,
                                  .DevicePath = devicePath};
    EXPECT_TRUE(disks.Save(Context::background(), twin));
  }
  std::optional<store::AttachmentEntity> row(const std::string& id) {
    auto found = attachments.FindByID(Context::background(), id);
    return found ? std::optional(*found) : std::nullopt;
  }
  // How often the worker has handed back a task of `resource` for a repeat so far.
  size_t repeats(const std::string& resource) {
    size_t n = 0;
    for (const auto& line : logs.lines("task has to be repeated"))
      n += line.find(" resource=" + resource + " ") != std::string::npos;
    return n;
  }
  Answer vmAgent(std::string_view method, std::string body = "") {
    return call(method, "/api/v1/vm/compute/all", std::move(body), {{"X-Service-Token", "agent-token"}});
  }

  service::VMService vmService{db, vms, taskRepo, events};
  service::DiskService diskService{db, disks, pools, taskRepo, events};
  service::AttachmentService attachmentService{db, attachments, vms, disks, taskRepo, events};
  VMHandler vmHandler{vmService, resources, projects};
  DiskHandler diskHandler{diskService, resources, projects};
  AttachmentHandler attachmentHandler{attachmentService, projects};
};

TEST_F(AttachmentHandlerTest, RoutesAndCredentials) {
  const std::string alice = registerUser("alice");
  const std::string vm = saveVM(alice), disk = saveDisk(alice, "data", "DONE").ID;
  const std::string nulDeviceName =
      R"({"spec":{"vmId":")" + vm + R"(","diskId":")" + disk + R"(","deviceName":"vd\u0000b"}})";
  const HeaderList bearer{{"Authorization", "Bearer " + alice}};
  const HeaderList service{{"X-Service-Token", "agent-token"}};
  struct Case {
    std::string method, target, body;
    HeaderList headers;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"GET", "/api/v1/attachment", "", {}, 401, errorBody(401, "Unauthorized", "missing bearer token")},
      {"GET", "/api/v1/attachment", "", bearer, 200, "[]\n"},
      {"GET", "/api/v1/attachment/", "", bearer, 200, "[]\n"},
      {"POST", "/api/v1/attachment", "", bearer, 400, errorBody(400, "Bad Request", "invalid json")},
      {"POST", "/api/v1/attachment", R"({"spec":{"vmId":5}})", bearer, 400,
       errorBody(400, "Bad Request", "invalid json")},
      {"POST", "/api/v1/attachment", attachBody("no-vm", "no-disk"), bearer, 404,
       errorBody(404, "Not Found", "not found")},
      {"POST", "/api/v1/attachment", nulDeviceName, bearer, 400,
       errorBody(400, "Bad Request", "text parameter holds a NUL byte")},
      {"GET", "/api/v1/attachment/no-such-id", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"DELETE", "/api/v1/attachment/no-such-id", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"GET", "/api/v1/attachment/compute/all", "", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "/api/v1/attachment/compute/all", "null", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"GET", "/api/v1/attachment/compute/all", "", service, 200, "[]\n"},
      {"PUT", "/api/v1/attachment/compute/all", "null", service, 200, "[]\n"},
      {"PUT", "/api/v1/attachment/compute/all", "{", service, 400,
       errorBody(400, "Bad Request", "invalid json")},
      {"PUT", "/api/v1/attachment/compute/all", R"({"status":{}})", service, 400,
       errorBody(400, "Bad Request", "invalid json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto a = call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
  EXPECT_EQ(as(alice, "GET", "/api/v1/attachment").body, "[]\n") << "refused creations save nothing";
  EXPECT_EQ(count("SELECT count(*) FROM task"), 0);
  EXPECT_TRUE(logs.lines("internal error").empty()) << logs.text();
}

TEST_F(AttachmentHandlerTest, OnlyTheCallersOwnVMAndDiskOfOneProject) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), admin = loginAdmin();
  const std::string alicesVM = saveVM(alice);
  const std::string alicesDisk = saveDisk(alice, "data", "DONE").ID,
                    bobsDisk = saveDisk(bob, "data", "DONE").ID;

  EXPECT_EQ(as(alice, "POST", "/api/v1/attachment", attachBody(alicesVM, bobsDisk)).body,
            errorBody(404, "Not Found", "not found"));
  EXPECT_EQ(as(admin, "POST", "/api/v1/attachment", attachBody(alicesVM, bobsDisk)).body,
            errorBody(500, "Internal Server Error", "VM and disk belong to different projects"));
  EXPECT_TRUE(logs.lines("internal error").empty()) << logs.text();
  EXPECT_EQ(logs.lines("request refused").size(), 1u) << logs.text();
  EXPECT_EQ(as(alice, "GET", "/api/v1/attachment").body, "[]\n") << "a refusal saves nothing";

  auto created = as(alice, "POST", "/api/v1/attachment", attachBody(alicesVM, alicesDisk));
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_TRUE(created.body.starts_with(R"({"spec":{"vmId":")" + alicesVM + R"(","diskId":")" + alicesDisk +
                                       R"(","deviceName":null,"deletedAt":null},"status":{"id":")"))
      << created.body;
  EXPECT_NE(created.body.find(R"("phase":"CREATED"}})"), std::string::npos) << created.body;
  const std::string id = idOf(created);
  EXPECT_EQ(as(bob, "GET", "/api/v1/attachment/" + id).status, 404);
  EXPECT_EQ(as(bob, "DELETE", "/api/v1/attachment/" + id).status, 404);
  EXPECT_EQ(as(bob, "GET", "/api/v1/attachment").body, "[]\n");
  EXPECT_FALSE(row(id)->SpecDeletedAt) << "another user's delete changes nothing";
  EXPECT_EQ(as(admin, "GET", "/api/v1/attachment/" + id).status, 200);
  EXPECT_NE(as(alice, "GET", "/api/v1/attachment").body.find(id), std::string::npos);
}

// The whole road with the agent routes: attach while VM and disk are not ready, the twin once both
// are, the agent's "DONE", then detach and VM deletion, which waits for the attachment.
TEST_F(AttachmentHandlerTest, RoadOfAnAttachmentThroughTheAgentRoutes) {
  const std::string alice = registerUser("alice");
  auto vmCreated =
      as(alice, "POST", "/api/v1/vm",
         R"({"spec":{"name":"web-1","memoryMb":512,"cpuCores":1,"login":"root","password":"pw"}})");
  ASSERT_EQ(vmCreated.status, 200) << vmCreated.body;
  const std::string vmID = idOf(vmCreated);
  auto disk = saveDisk(alice, "data", "PROCESSING");

  auto created =
      as(alice, "POST", "/api/v1/attachment",
         R"({"spec":{"vmId":")" + vmID + R"(","diskId":")" + disk.ID + R"(","deviceName":"vdb"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = idOf(created);

  // Neither VM nor disk is ready: the attachment waits in "CREATED" without a twin.
  ASSERT_TRUE(runWorkerUntil([&] { return repeats("Attachment") == 1; })) << logs.text();
  EXPECT_EQ(row(id)->Phase, "CREATED");
  EXPECT_TRUE(agentList().empty());

  // The disk is ready, the VM still is not.
  disk.Phase = "DONE";
  ASSERT_TRUE(disks.Save(Context::background(), disk));
  saveDiskTwin(disk, "/dev/vg0/data");
  ASSERT_TRUE(runWorkerUntil([&] { return repeats("Attachment") == 2; })) << logs.text();
  EXPECT_EQ(row(id)->Phase, "CREATED");
  EXPECT_TRUE(agentList().empty());

  // The compute agent reports the VM running: the attachment gets its twin.
  const std::string vmReport =
      std::regex_replace(vmAgent("GET").body, std::regex(R"re("phase":"[A-Z]+")re"), R"("phase":"DONE")");
  ASSERT_EQ(vmAgent("PUT", vmReport).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return listedTwinOf(id) && row(id)->Phase == "PROCESSING"; }))
      << logs.text();
  auto twin = *listedTwinOf(id);
  EXPECT_EQ(twin.Spec.VMID, vmID);
  EXPECT_EQ(twin.Spec.DiskID, "data") << "the agent knows the disk by its name";
  EXPECT_EQ(twin.Spec.DeviceName, "vdb");
  EXPECT_EQ(twin.Spec.DevicePath, "/dev/vg0/data");
  EXPECT_EQ(twin.Status.Phase, "CREATED");
  EXPECT_EQ(row(id)->Phase, "PROCESSING");

  // The agent has attached the disk.
  auto reported = agent("PUT", report({twin}, "DONE"));
  ASSERT_EQ(reported.status, 200);
  EXPECT_NE(reported.body.find(R"("phase":"DONE")"), std::string::npos) << reported.body;
  EXPECT_EQ(reported.body.find("devicePath"), std::string::npos) << "the report's answer carries no path";
  ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "DONE"; })) << logs.text();
  EXPECT_NE(as(alice, "GET", "/api/v1/attachment/" + id).body.find(R"("phase":"DONE")"), std::string::npos);

  // Detach, and delete the VM: nothing happens before the detach task is stale.
  auto deleted = as(alice, "DELETE", "/api/v1/attachment/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("phase":"PROCESSING")"), std::string::npos) << deleted.body;
  EXPECT_EQ(deleted.body.find(R"("deletedAt":null)"), std::string::npos) << deleted.body;
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/vm/" + vmID).status, 200);
  ASSERT_EQ(agent("PUT", report({twin}, "DONE")).status, 200) << "the agent still reports the twin";
  ASSERT_TRUE(runWorkerUntil([&] { return repeats("VM") == 1; }, 3600)) << "the VM waits for the attachment";
  EXPECT_TRUE(listedTwinOf(id)) << "the detach waits until its task is stale";
  EXPECT_EQ(row(id)->Phase, "PROCESSING");

  // Once stale, the detach removes the twin; the VM's twin stays while the attachment does.
  ASSERT_TRUE(runWorkerUntil([&] { return agentList().empty(); })) << logs.text();
  EXPECT_TRUE(row(id));
  EXPECT_NE(vmAgent("GET").body, "[]\n");

  // The agent no longer reports the twin: the attachment goes, then the VM's deletion runs on.
  ASSERT_EQ(agent("PUT", "[]").body, "[]\n");
  ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
  EXPECT_EQ(as(alice, "GET", "/api/v1/attachment/" + id).status, 404);
  ASSERT_TRUE(runWorkerUntil([&] { return vmAgent("GET").body == "[]\n"; })) << logs.text();
  ASSERT_EQ(vmAgent("PUT", "[]").status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return as(alice, "GET", "/api/v1/vm/" + vmID).status == 404; }));

  auto entries = eventRepo.FindAll(Context::background(), principalOf(alice).UserID, 10);
  ASSERT_TRUE(entries);
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> journal;
  for (const auto& e : *entries) {
    if (e.Kind.starts_with("disk.")) journal.emplace_back(e.Kind, e.Summary, e.Details, e.Accent);
  }
  EXPECT_EQ(
      journal,
      (decltype(journal){
          {"disk.detach", "Подключение диска удалено", "Подключение диска удалено", "warn"},
          {"disk.attach", "Диск подключен к VM", "Диск " + disk.ID + " подключен к VM " + vmID, "primary"}}));
  EXPECT_TRUE(logs.lines("handler failed").empty()) << logs.text();
}

// The agent's "DONE" for the twin is queued before the user's detach and runs first: the detach
// still runs to its end.
TEST_F(AttachmentHandlerTest, AgentDoneAfterDetachDoesNotUndoIt) {
  const std::string alice = registerUser("alice");
  const std::string id = attach(alice, saveVM(alice), saveDisk(alice, "data", "DONE", "/dev/vg0/data").ID);
  ASSERT_TRUE(runWorkerUntil([&] { return listedTwinOf(id).has_value(); })) << logs.text();

  ASSERT_EQ(agent("PUT", report(agentList(), "DONE")).status, 200);
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/attachment/" + id).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return agentList().empty(); })) << logs.text();
  EXPECT_EQ(row(id)->Phase, "PROCESSING");
  EXPECT_TRUE(row(id)->SpecDeletedAt);

  ASSERT_EQ(agent("PUT", "[]").status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
}

// An attachment whose disk is gone waits for ever; the agent's reports, which never name it, add
// no task beside the one that already waits, until that one has ended.
TEST_F(AttachmentHandlerTest, ReportsDoNotPileUpTasksForAWaitingAttachment) {
  const std::string alice = registerUser("alice");
  auto disk = saveDisk(alice, "data", "DONE");
  const std::string id = attach(alice, saveVM(alice, "PROCESSING"), disk.ID);
  ASSERT_TRUE(disks.DeleteByID(Context::background(), disk.ID));
  ASSERT_TRUE(runWorkerUntil([&] { return repeats("Attachment") == 1; })) << logs.text();

  for (int i = 0; i < 3; ++i) ASSERT_EQ(agent("PUT", "[]").body, "[]\n");
  EXPECT_EQ(unfinishedTasks(id), 1);

  ASSERT_TRUE(db->exec(Context::background(), "UPDATE task SET phase = 'DONE'"));
  ASSERT_EQ(agent("PUT", "[]").body, "[]\n");
  ASSERT_EQ(agent("PUT", "[]").body, "[]\n");
  EXPECT_EQ(unfinishedTasks(id), 1) << "a report after the task ended queues one again";
}

// Several disks may share a name, across projects or within one; each twin gets the path of the
// disk its attachment names.
TEST_F(AttachmentHandlerTest, AgentListShowsTheDevicePathOfTheAttachmentsOwnDisk) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), carol = registerUser("carol");
  const std::string alices =
      attach(alice, saveVM(alice), saveDisk(alice, "data", "DONE", "/dev/vg0/alice").ID);
  const std::string bobs = attach(bob, saveVM(bob), saveDisk(bob, "data", "DONE", "/dev/vg0/bob").ID);
  const std::string carols = attach(carol, saveVM(carol), saveDisk(carol, "data", "DONE").ID);
  ASSERT_TRUE(runWorkerUntil([&] { return agentList().size() == 3; })) << logs.text();

  EXPECT_EQ(listedTwinOf(alices)->Spec.DevicePath, "/dev/vg0/alice");
  EXPECT_EQ(listedTwinOf(bobs)->Spec.DevicePath, "/dev/vg0/bob");
  EXPECT_FALSE(listedTwinOf(carols)->Spec.DevicePath) << "no path reported for carol's disk yet";
  EXPECT_EQ(agent("GET").body.find(R"("devicePath":null)"), std::string::npos)
      << "an unknown path has no key";
  for (const auto& twin : agentList()) EXPECT_EQ(twin.Spec.DiskID, "data");
}

// A VM or disk whose deletion was acknowledged takes no attachment: it answers as a deleted one
// does. Sent together with the deletion, an attachment is either refused so or committed before
// the deletion, which then waits for it; never after it.
TEST_F(AttachmentHandlerTest, NoAttachmentToAVMOrDiskBeingDeleted) {
  const std::string alice = registerUser("alice");
  const std::string notFound = errorBody(404, "Not Found", "not found");
  const std::string deletedVM = saveVM(alice), disk = saveDisk(alice, "data", "DONE").ID;
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/vm/" + deletedVM).status, 200);
  EXPECT_EQ(as(alice, "POST", "/api/v1/attachment", attachBody(deletedVM, disk)).body, notFound);
  const std::string vm = saveVM(alice);
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/disk/" + disk).status, 200);
  EXPECT_EQ(as(alice, "POST", "/api/v1/attachment", attachBody(vm, disk)).body, notFound);
  EXPECT_EQ(count("SELECT count(*) FROM attachment"), 0);

  // VMs and disks are saved as rows, so each has one task, its deletion's; tasks are numbered in
  // the order their transactions commit.
  const auto committedBefore = [&](const std::string& attachmentID, const std::string& deletedID) {
    return count(
               "SELECT (SELECT rowid FROM task WHERE resource_id = ?) < (SELECT rowid FROM task WHERE "
               "resource_id = ?)",
               {attachmentID, deletedID}) == 1;
  };
  // Each round deletes a VM or a disk while four attachments of it are asked for.
  constexpr int kAttaches = 4;
  for (int round = 0; round < 10; ++round) {
    for (const std::string kind : {"vm", "disk"}) {
      SCOPED_TRACE(kind + " round " + std::to_string(round));
      std::vector<std::pair<std::string, std::string>> pairs;  // VM and disk of each attachment
      const std::string sharedVM = saveVM(alice), sharedDisk = saveDisk(alice, "data", "DONE").ID;
      for (int i = 0; i < kAttaches; ++i) {
        if (kind == "vm") pairs.emplace_back(sharedVM, saveDisk(alice, "data", "DONE").ID);
        if (kind == "disk") pairs.emplace_back(saveVM(alice), sharedDisk);
      }
      const std::string deleted = kind == "vm" ? sharedVM : sharedDisk;
      auto answers = inParallel(kAttaches + 1, [&](int i) {
        if (i == kAttaches) return as(alice, "DELETE", "/api/v1/" + kind + "/" + deleted);
        return as(alice, "POST", "/api/v1/attachment", attachBody(pairs[i].first, pairs[i].second));
      });
      ASSERT_EQ(answers[kAttaches].status, 200) << answers[kAttaches].body;
      answers.pop_back();
      for (const auto& a : answers) {
        if (a.status == 200) {
          EXPECT_TRUE(committedBefore(idOf(a), deleted));
        } else if (a.status != 409) {  // another of the disk's attachments came first
          EXPECT_EQ(a.body, notFound);
        }
      }
    }
  }
}

// One disk is attached to one VM at a time: of six attaches of one disk to three VMs sent at
// once, one is taken. While that one is being detached a new one is taken, but it reaches the
// agent only once the old one is gone, so the agent never holds the disk twice.
TEST_F(AttachmentHandlerTest, ADiskHasOneLiveAttachment) {
  const std::string alice = registerUser("alice");
  const std::string disk = saveDisk(alice, "data", "DONE", "/dev/vg0/data").ID;
  const std::vector<std::string> vmIDs{saveVM(alice), saveVM(alice), saveVM(alice)};
  const std::string attached = errorBody(409, "Conflict", "disk is already attached");
  auto answers = inParallel(
      6, [&](int i) { return as(alice, "POST", "/api/v1/attachment", attachBody(vmIDs[i % 3], disk)); });
  std::vector<std::string> taken;
  for (const auto& a : answers) {
    if (a.status == 200) {
      taken.push_back(idOf(a));
    } else {
      EXPECT_EQ(a.body, attached);
    }
  }
  ASSERT_EQ(taken.size(), 1u);
  const std::string first = taken[0];
  ASSERT_TRUE(runWorkerUntil([&] { return listedTwinOf(first).has_value(); })) << logs.text();

  ASSERT_EQ(as(alice, "DELETE", "/api/v1/attachment/" + first).status, 200);
  const std::string next = attach(alice, vmIDs[1], disk);
  EXPECT_EQ(as(alice, "POST", "/api/v1/attachment", attachBody(vmIDs[2], disk)).body, attached);

  // Once stale, the detach takes the old twin away; the new attachment waits meanwhile.
  size_t mostListed = 0;
  const auto noteHowManyListed = [&] {
    mostListed = std::max(mostListed, agentList().size());
    return true;
  };
  ASSERT_TRUE(runWorkerUntil([&] { return noteHowManyListed() && agentList().empty(); })) << logs.text();
  EXPECT_TRUE(row(first));
  EXPECT_EQ(row(next)->Phase, "CREATED");

  // The agent no longer reports the old twin: the old attachment goes, then the new one is handed over.
  ASSERT_EQ(agent("PUT", "[]").status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return noteHowManyListed() && !row(first) && listedTwinOf(next); }))
      << logs.text();
  EXPECT_EQ(listedTwinOf(next)->Spec.VMID, vmIDs[1]);
  EXPECT_EQ(mostListed, 1u);
}

}  // namespace
}  // namespace zarn::api
