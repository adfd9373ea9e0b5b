/*
 * Drives the VM routes end to end through the real router, with a service-token middleware for the
 * agent and bearer tokens for users, over the fixture's store and task worker. Most tests seed
 * rows through the API or straight into the store, call the routes, then run the worker until a
 * condition holds and read back rows, task counts and journal entries. The agent is played by
 * agent(), which speaks to /compute/all with the service token, and by reportAll, which builds its
 * report from the ComputeVM twins in the store.
 */
#include "internal/api/vm_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/api/resource_api_test_fixture.h"
#include "internal/domain/time_format.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/uuid.h"

namespace zarn::api {
namespace {

using namespace std::chrono_literals;

// The VM routes through the real router.
class VMHandlerTest : public ResourceApiTest {
 protected:
  // Only the auth and VM handlers are mounted; the string given here is the service token agent()
  // sends.
  VMHandlerTest() { router = NewRouter(AuthMiddleware("agent-token", auth), {&authHandler, &vmHandler}); }

  Answer agent(std::string_view method, std::string body = "") {
    return call(method, "/api/v1/vm/compute/all", std::move(body), {{"X-Service-Token", "agent-token"}});
  }
  // Login and password are always set, cpu and memory default to one core and 512 MB, and the name
  // is pasted in unescaped, so callers pass only names that need no JSON escaping.
  static std::string vmBody(const std::string& name, int cpu = 1, int memoryMb = 512) {
    return R"({"spec":{"name":")" + name + R"(","memoryMb":)" + std::to_string(memoryMb) + R"(,"cpuCores":)" +
           std::to_string(cpu) + R"(,"login":"root","password":"hunter2"}})";
  }
  std::string create(const std::string& token, const std::string& name) {
    auto a = as(token, "POST", "/api/v1/vm", vmBody(name));
    EXPECT_EQ(a.status, 200) << a.body;
    return idOf(a);
  }
  // The agent's report of every twin it knows, each with the members `status` after its id.
  std::string reportAll(const std::string& status) {
    // Reads twins from the store, not through the route, so the report names every ComputeVM row,
    // each with its owner VM's id as ownerId.
    auto twins = vms.FindAllByKind(Context::background(), "ComputeVM");
    std::string body = "[";
    for (const auto& t : *twins) {
      // A comma before every element but the first: a size of 1 means only the opening bracket is
      // written.
      if (body.size() > 1) body += ",";
      body += R"({"ownerId":")" + *t.OwnerID + R"(","status":{"id":")" + t.ID + "\"," + status + "}}";
    }
    return body + "]";
  }
  // The same, each running on `port`.
  std::string reportAllDone(int port) {
    return reportAll(R"("phase":"DONE","port":)" + std::to_string(port));
  }
  // Reads past the API, so it sees any project's rows and the twins too; nullopt once the row is
  // gone.
  std::optional<store::VMEntity> row(const std::string& id) {
    auto found = vms.FindByID(Context::background(), id);
    return found ? std::optional(*found) : std::nullopt;
  }

  // Declared after the fixture members it takes, and before the handler that takes it, so each
  // exists when the next is built.
  service::VMService vmService{db, vms, taskRepo, events};
  VMHandler vmHandler{vmService, resources, projects};
};

TEST_F(VMHandlerTest, CreateChecksInOrder) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  create(alice, "web-x");
  create(bob, "bobs-vm");
  // Saved past the API so the project holds a Cyrillic name the name check would refuse; a request
  // for its upper-case form must still be refused on characters before any duplicate check.
  ASSERT_TRUE(vms.Save(Context::background(), store::VMEntity{.ID = "cyr",
                                                              .Kind = "VM",
                                                              .SpecName = "сервер",
                                                              .CreatedAt = now(),
                                                              .Phase = "DONE",
                                                              .ProjectID = principalOf(alice).UserID}));
  const std::string dup = "ВМ с именем 'WEB-X' уже существует";
  const std::string badChars =
      "Имя ВМ 'СЕРВЕР' содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы и "
      "подчеркивания";
  struct Case {
    std::string name, body;
    int status;
    std::string message;  // empty: success
  };
  // Every case runs as alice, whose project already holds web-x and the Cyrillic row; the second
  // case adds bobs-vm to it.
  const Case cases[] = {
      {"another letter case is the same name", vmBody("WEB-X"), 400, dup},
      {"a name only another project holds is free", vmBody("bobs-vm"), 200, ""},
      {"Cyrillic is refused by the name check first", vmBody("СЕРВЕР"), 400, badChars},
      {"too short", vmBody("ab"), 400, "Имя ВМ 'ab' слишком короткое. Минимум 3 символа, получено 2"},
      {"a NUL byte in the name", R"({"spec":{"name":"web\u0000x"}})", 400,
       "Имя ВМ 'web\\u0000x' содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы "
       "и "
       "подчеркивания"},
      {"a string where a number belongs", R"({"spec":{"name":"web-y","cpuCores":"2"}})", 400,
       "invalid json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = as(alice, "POST", "/api/v1/vm", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    // The decoder's reason varies, so for that case only the fixed prefix of the message is
    // matched.
    if (c.message == "invalid json: ") {
      EXPECT_NE(a.body.find(R"("message":"invalid json: )"), std::string::npos) << a.body;
    } else if (!c.message.empty()) {
      EXPECT_EQ(a.body, errorBody(c.status, "Bad Request", c.message));
    }
  }

  // Fill alice's share (4 cores): a full host answers 409 before the name check, an invalid name
  // still 400 before capacity.
  create(alice, "big");
  // CheckCapacity gets no spec, so big2's two cores are let in on what the project held before it;
  // the requests after it find the share full.
  ASSERT_EQ(as(alice, "POST", "/api/v1/vm", vmBody("big2", 2)).status, 200);
  // WEB-X would fold to the existing web-x, yet the capacity refusal comes first.
  EXPECT_EQ(as(alice, "POST", "/api/v1/vm", vmBody("WEB-X")).body, errorBody(409, "Conflict", kCapacityText));
  // The name check runs before the lock and capacity, so a bad name still answers 400.
  EXPECT_EQ(as(alice, "POST", "/api/v1/vm", vmBody("ab")).status, 400);
  EXPECT_EQ(as(bob, "POST", "/api/v1/vm", vmBody("bob-2")).status, 200) << "bob's share is his own";
}

// Status and body are matched exactly; a bearer token on /compute/all is refused as a
// service-token failure, and JSON null as a report answers an empty list.
TEST_F(VMHandlerTest, RoutesAndCredentials) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "web-1");
  struct Case {
    std::string method, target, body;
    HeaderList headers;
    int status;
    std::string answer;
  };
  const HeaderList bearer{{"Authorization", "Bearer " + alice}};
  const HeaderList service{{"X-Service-Token", "agent-token"}};
  const Case cases[] = {
      {"GET", "/api/v1/vm", "", {}, 401, errorBody(401, "Unauthorized", "missing bearer token")},
      {"GET", "/api/v1/vm/compute/all", "", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "/api/v1/vm/compute/all", "null", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "/api/v1/vm/compute/all", "null", service, 200, "[]\n"},
      {"PUT", "/api/v1/vm/compute/all", "{", service, 400, errorBody(400, "Bad Request", "invalid json")},
      {"PUT", "/api/v1/vm", R"({"status":5})", bearer, 400, errorBody(400, "Bad Request", "invalid json")},
      {"GET", "/api/v1/vm/no-such-id", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"GET", "/api/v1/vm/compute", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"DELETE", "/api/v1/vm/no-such-id", "", bearer, 404, errorBody(404, "Not Found", "not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto a = call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
  // With and without the trailing slash the list holds the VM, and its own path shows it.
  for (const std::string& target :
       std::vector<std::string>{"/api/v1/vm", "/api/v1/vm/", "/api/v1/vm/" + id}) {
    auto a = as(alice, "GET", target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_NE(a.body.find(id), std::string::npos) << target;
  }
}

TEST_F(VMHandlerTest, AnotherUsersVMIsNotFoundAndUnchanged) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  const std::string bobs = create(bob, "bobs-vm");
  const auto before = row(bobs);
  // Counted before the refused calls, so none of them may queue a task.
  const int64_t tasksBefore = count("SELECT count(*) FROM task");

  const std::string update = R"({"status":{"id":")" + bobs + R"(","phase":"DONE","port":1}})";
  struct Case {
    std::string method, target, body;
  };
  const Case cases[] = {
      {"GET", "/api/v1/vm/" + bobs, ""},
      {"PUT", "/api/v1/vm", update},
      {"DELETE", "/api/v1/vm/" + bobs, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto a = as(alice, c.method, c.target, c.body);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, errorBody(404, "Not Found", "not found"));
  }
  // Row and task count as before: the refused requests changed nothing.
  EXPECT_EQ(row(bobs), before);
  EXPECT_EQ(count("SELECT count(*) FROM task"), tasksBefore);
  // Alice's list leaves bob's VM out entirely.
  EXPECT_EQ(as(alice, "GET", "/api/v1/vm").body, "[]\n");

  const std::string admin = loginAdmin();
  EXPECT_EQ(as(admin, "GET", "/api/v1/vm/" + bobs).status, 200);
  EXPECT_NE(as(admin, "GET", "/api/v1/vm").body.find(bobs), std::string::npos);

  // The agent's twin of the VM is no VM for an administrator either: what GET does not show,
  // DELETE does not reach.
  ASSERT_TRUE(runWorkerUntil([&] { return row(bobs)->Phase == "PROCESSING"; })) << logs.text();
  const auto twin = vms.FindByOwnerID(Context::background(), bobs);
  ASSERT_TRUE(twin);
  const int64_t tasksWithTwin = count("SELECT count(*) FROM task");
  for (const char* method : {"GET", "DELETE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(as(admin, method, "/api/v1/vm/" + twin->ID).body, errorBody(404, "Not Found", "not found"));
  }
  // Even the administrator's DELETE leaves the twin row and the task count as they were.
  EXPECT_EQ(row(twin->ID), *twin);
  EXPECT_EQ(count("SELECT count(*) FROM task"), tasksWithTwin);
}

TEST_F(VMHandlerTest, PasswordGoesOnlyToTheAgent) {
  const std::string alice = registerUser("alice");
  auto created = as(alice, "POST", "/api/v1/vm", vmBody("web-1"));
  // The creation answer carries the login but an empty password.
  EXPECT_NE(created.body.find(R"("login":"root","password":"")"), std::string::npos) << created.body;
  const std::string id = idOf(created);
  // The agent's list is empty until the worker has made the twin.
  ASSERT_TRUE(runWorkerUntil([&] { return agent("GET").body != "[]\n"; })) << logs.text();
  auto twins = agent("GET");
  // Only the agent's list holds the password given at creation, and each twin names its VM as
  // ownerId.
  EXPECT_NE(twins.body.find(R"("password":"hunter2")"), std::string::npos) << twins.body;
  EXPECT_NE(twins.body.find(R"("ownerId":")" + id + "\""), std::string::npos) << twins.body;
  EXPECT_EQ(as(alice, "GET", "/api/v1/vm/" + id).body.find("hunter2"), std::string::npos);
}

// Texts the service passes on unchecked may hold a NUL byte; the node would end the text there
// and read the rest as the following columns. Such a write is refused and stores nothing.
TEST_F(VMHandlerTest, NulBytesNeverReachTheNode) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "web-1");
  const auto before = row(id);
  // Decodes to an x, a NUL byte and a run of y bytes, under the 32-byte bounds of login and phase,
  // so only the NUL rule can refuse it.
  const std::string shifted = R"(x\u0000yyyyyyyyyyyyyyyyyyyyyyyy)";
  struct Case {
    std::string method, body;
  };
  const Case cases[] = {
      {"POST", R"({"spec":{"name":"web-2","login":")" + shifted + R"("}})"},
      {"PUT", R"({"status":{"id":")" + id + R"(","phase":")" + shifted + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto a = as(alice, c.method, "/api/v1/vm", c.body);
    // The creation and the update are refused with the same text, whichever member holds the byte.
    EXPECT_EQ(a.body, errorBody(400, "Bad Request", "text parameter holds a NUL byte"));
  }
  // Nothing stored: the VM is as before and no web-2 exists.
  EXPECT_EQ(row(id), before);
  auto listed = as(alice, "GET", "/api/v1/vm");
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.find("web-2"), std::string::npos) << listed.body;
}

// The one time a caller writes is a VM's updatedAt: whatever the text, what is stored is a time of
// ours, kept as text in the TIMESTAMP column (a REAL there aborts the node when read); a date beyond
// the range of times counts as not given.
TEST_F(VMHandlerTest, UpdatedAtIsStoredOnlyAsOurOwnTimeText) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "web-1");
  const Time before = now() - 1min;
  // The one time kept as given: the long-fraction input cut to nanoseconds, keeping .999999999
  // rather than rounding up to the next second.
  const Time given = Time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1)) + 10h + 999999999ns;
  // Plain numbers, out-of-range years, a negative number and a thirteenth month; each must still
  // be answered 200.
  for (const char* updatedAt : {"1.5", "1e308", "9999-12-31T23:59:59", "0001-01-01T00:00:00",
                                "2025-03-01T10:00:00.99999999999999999999", "-1", "2025-13-01T00:00:00"}) {
    SCOPED_TRACE(updatedAt);
    auto a = as(alice, "PUT", "/api/v1/vm",
                R"({"status":{"id":")" + id + R"(","phase":"CREATED","updatedAt":")" + updatedAt + R"("}})");
    EXPECT_EQ(a.status, 200) << a.body;
    // SQLite's typeof of the stored column must be text or null for this row, whatever the input.
    EXPECT_EQ(
        count("SELECT count(*) FROM vm WHERE id = ? AND typeof(updated_at) NOT IN ('text', 'null')", {id}),
        0);
    const auto at = row(id)->UpdatedAt;
    // Absent, the given time, or a time of ours taken during the request, with a minute of slack
    // before; nothing else may be stored.
    EXPECT_TRUE(!at || *at == given || (*at >= before && *at <= now())) << domain::formatTime(at);
  }
}

// create → twin → agent reports "DONE" with a port → VM "DONE"; delete → twin removed → next
// report without it → VM row gone. The journal holds both entries byte for byte.
TEST_F(VMHandlerTest, RoadOfAVMThroughTheAgentRoutes) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "web-1");
  // The twin shows in the agent's list with phase CREATED once the worker has run.
  ASSERT_TRUE(
      runWorkerUntil([&] { return agent("GET").body.find(R"("phase":"CREATED")") != std::string::npos; }));
  // By then the user's VM already shows PROCESSING.
  EXPECT_EQ(row(id)->Phase, "PROCESSING");

  // Port 2201 from the agent must show on the user's VM once the worker applies the report.
  ASSERT_EQ(agent("PUT", reportAllDone(2201)).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "DONE"; })) << logs.text();
  auto shown = as(alice, "GET", "/api/v1/vm/" + id);
  EXPECT_NE(shown.body.find(R"("port":2201)"), std::string::npos) << shown.body;
  EXPECT_NE(shown.body.find(R"("phase":"DONE")"), std::string::npos) << shown.body;

  // An attachment holds the deletion: the twin stays until it is gone.
  store::AttachmentEntity attachment{.ID = "att-1",
                                     .Kind = "Attachment",
                                     .SpecVMID = id,
                                     .SpecDiskID = "disk-1",
                                     .CreatedAt = now(),
                                     .Phase = "DONE"};
  // Saved straight into the store; only its SpecVMID pointing at the VM matters here.
  ASSERT_TRUE(attachments.Save(Context::background(), attachment));
  auto deleted = as(alice, "DELETE", "/api/v1/vm/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // The deletion is accepted at once and the VM shows PROCESSING while it runs.
  EXPECT_NE(deleted.body.find(R"("phase":"PROCESSING")"), std::string::npos);
  // The worker runs until some task is left in PROCESSING, the deletion being held by the
  // attachment.
  auto held = [&] { return count("SELECT count(*) FROM task WHERE phase = 'PROCESSING'") > 0; };
  ASSERT_TRUE(runWorkerUntil(held));
  EXPECT_NE(agent("GET").body, "[]\n") << "the twin waits for the attachment";

  ASSERT_TRUE(attachments.DeleteByID(Context::background(), attachment.ID));
  ASSERT_TRUE(runWorkerUntil([&] { return agent("GET").body == "[]\n"; })) << logs.text();
  // Twin gone, but the user's VM row remains until a report leaves it out.
  EXPECT_TRUE(row(id)) << "the VM stays until the agent stops reporting it";
  // An empty report answers an empty list and lets the worker remove the VM row.
  EXPECT_EQ(agent("PUT", "[]").body, "[]\n");
  ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
  EXPECT_EQ(as(alice, "GET", "/api/v1/vm/" + id).status, 404);

  auto entries = eventRepo.FindAll(Context::background(), principalOf(alice).UserID, 10);
  ASSERT_TRUE(entries);
  // Two journal entries, newest first: the deletion at index 0, the creation at 1; neither the
  // DONE report nor the twin adds one.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(
      std::tie(entries->at(1).Kind, entries->at(1).Summary, entries->at(1).Details, entries->at(1).Accent),
      std::make_tuple("vm.create", "Создана VM web-1", "Виртуальная машина web-1 успешно создана",
                      "primary"));
  EXPECT_EQ(
      std::tie(entries->at(0).Kind, entries->at(0).Summary, entries->at(0).Details, entries->at(0).Accent),
      std::make_tuple("vm.delete", "ВМ перешла в режим удаления",
                      "Виртуальная машина перешла в режим удаления", "warn"));
}

// The agent's "DONE" for the twin is queued before the user's delete and runs first: the
// deletion still runs to its end.
TEST_F(VMHandlerTest, AgentDoneAfterDeleteDoesNotUndoIt) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "web-1");
  ASSERT_TRUE(runWorkerUntil([&] { return agent("GET").body != "[]\n"; }));

  // The DONE report is sent before the DELETE, so its task is queued first.
  ASSERT_EQ(agent("PUT", reportAllDone(2201)).status, 200);
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/vm/" + id).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return agent("GET").body == "[]\n"; })) << logs.text();
  // With the twin gone the VM is still PROCESSING, not set back to DONE by the earlier report.
  EXPECT_EQ(row(id)->Phase, "PROCESSING");
  EXPECT_EQ(agent("PUT", "[]").status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
}

// The agent fails a VM: its user sees "FAILED" with the agent's reason and one journal entry in
// the VM's project, however often the report or its task comes again. A VM whose deletion came
// first stays being deleted. Either way the deletion runs to its end.
TEST_F(VMHandlerTest, AFailedVMShowsWhyOnceAndStillGoes) {
  const std::string alice = registerUser("alice");
  const std::string project = principalOf(alice).UserID;
  const std::string failed = R"("phase":"FAILED","port":null,"errorMessage":"no room for the guest")";
  auto failures = [&] {
    return count("SELECT count(*) FROM event WHERE kind = 'vm.failed' AND project_id = ?", {project});
  };
  // Two rounds reusing the name web-1, which is free again because each round ends with the VM row
  // removed.
  for (bool deletedFirst : {false, true}) {
    SCOPED_TRACE(deletedFirst ? "deleted before the failure is handled" : "failed, then deleted");
    const std::string id = create(alice, "web-1");
    ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "PROCESSING"; })) << logs.text();
    ASSERT_EQ(agent("PUT", reportAll(failed)).status, 200);
    if (deletedFirst) {
      ASSERT_EQ(as(alice, "DELETE", "/api/v1/vm/" + id).status, 200);
    }
    // Runs the queued tasks, so the report and any deletion are both handled before the checks.
    runDueTasks();

    if (deletedFirst) {
      // The failure neither replaced the deletion's phase nor set an error message.
      EXPECT_EQ(row(id)->Phase, "PROCESSING");
      EXPECT_TRUE(row(id)->DeletedAt);
      EXPECT_FALSE(row(id)->ErrorMessage);
      // The count is per project, and the one entry is from the first round.
      EXPECT_EQ(failures(), 1) << "only the first VM's";
    } else {
      auto shown = as(alice, "GET", "/api/v1/vm/" + id);
      EXPECT_NE(shown.body.find(R"("phase":"FAILED","errorMessage":"no room for the guest"}})"),
                std::string::npos)
          << shown.body;
      EXPECT_EQ(newestEntry(project),
                std::make_tuple("vm.failed", "Ошибка VM web-1",
                                "Виртуальная машина web-1 перешла в состояние ошибки: no room for the guest",
                                "warn"));
      // Sends the same failure again and also queues the twin's task by hand; neither adds a
      // second vm.failed entry.
      ASSERT_EQ(agent("PUT", reportAll(failed)).status, 200);
      ASSERT_TRUE(service::TaskQueue(taskRepo).queue(Context::background(), "ComputeVM",
                                                     vms.FindByOwnerID(Context::background(), id)->ID));
      runDueTasks();
      EXPECT_EQ(failures(), 1);
      ASSERT_EQ(as(alice, "DELETE", "/api/v1/vm/" + id).status, 200);
    }

    // Both rounds end the same: twin removed, an empty report, then the VM row removed.
    ASSERT_TRUE(runWorkerUntil([&] { return agent("GET").body == "[]\n"; })) << logs.text();
    EXPECT_EQ(agent("PUT", "[]").status, 200);
    ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
  }
}

// A phase set through the API never leaves the VM with no way forward: one being deleted stays
// "PROCESSING"; "CREATED" and "PROCESSING" need a twin that still has to report ("CREATED" may
// also find none, and the handler makes it). Any other change behaves as it always did.
TEST_F(VMHandlerTest, UpdateRefusesAPhaseWithNoWayForward) {
  const std::string alice = registerUser("alice");
  const std::string deleting = "vm is being deleted: its phase stays PROCESSING";
  const std::string idle = "vm cannot be set to PROCESSING: nothing is being provisioned for it";
  struct Case {
    std::string name;
    std::string stored;  // the VM's phase
    bool deleted;
    std::string twin;     // the twin's phase; empty: none
    std::string phase;    // asked for, with port 2202
    std::string refusal;  // empty: accepted
  };
  // A deleted VM accepts only PROCESSING, even when stored as DONE; otherwise CREATED is refused
  // while the twin is DONE or FAILED, and PROCESSING whenever the twin is missing or already DONE.
  const Case cases[] = {
      {"deleted, to DONE", "PROCESSING", true, "DONE", "DONE", deleting},
      {"deleted, to CREATED", "PROCESSING", true, "", "CREATED", deleting},
      {"deleted, to an unknown phase", "PROCESSING", true, "DONE", "PAUSED", deleting},
      {"deleted, same phase and another port", "PROCESSING", true, "DONE", "PROCESSING", ""},
      {"deleted but wedged in DONE, back to PROCESSING", "DONE", true, "", "PROCESSING", ""},
      {"done with a done twin, to CREATED", "DONE", false, "DONE", "CREATED",
       "vm cannot be set to CREATED: its compute vm is already DONE"},
      {"failed with a failed twin, to CREATED", "FAILED", false, "FAILED", "CREATED",
       "vm cannot be set to CREATED: its compute vm is already FAILED"},
      {"done with a done twin, to PROCESSING", "DONE", false, "DONE", "PROCESSING", idle},
      {"done without a twin, to PROCESSING", "DONE", false, "", "PROCESSING", idle},
      {"created, to PROCESSING before its twin is made", "CREATED", false, "", "PROCESSING", idle},
      {"done, same phase and another port", "DONE", false, "DONE", "DONE", ""},
      {"done without a twin, to CREATED, which makes it", "DONE", false, "", "CREATED", ""},
      {"provisioning, back to CREATED", "PROCESSING", false, "PROCESSING", "CREATED", ""},
      {"done, to an unknown phase", "DONE", false, "DONE", "PAUSED", ""},
  };
  const Context bg = Context::background();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh VM with port 2201 saved past the API, so cases share no rows; the
    // request asks for port 2202.
    store::VMEntity vm{.ID = *store::newUUID(),
                       .Kind = "VM",
                       .SpecName = "web",
                       .StatusPort = 2201,
                       .CreatedAt = now(),
                       .Phase = c.stored,
                       .ProjectID = principalOf(alice).UserID};
    if (c.deleted) vm.DeletedAt = now();
    ASSERT_TRUE(vms.Save(bg, vm));
    if (!c.twin.empty()) {
      ASSERT_TRUE(vms.Save(bg, store::VMEntity{.ID = *store::newUUID(),
                                               .Kind = "ComputeVM",
                                               .SpecName = "web",
                                               .CreatedAt = now(),
                                               .Phase = c.twin,
                                               .OwnerID = vm.ID}));
    }

    auto a = as(alice, "PUT", "/api/v1/vm",
                R"({"status":{"id":")" + vm.ID + R"(","port":2202,"phase":")" + c.phase + R"("}})");
    const auto after = row(vm.ID);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->DeletedAt, vm.DeletedAt) << "a deletion time is never lost";
    if (!c.refusal.empty()) {
      EXPECT_EQ(a.body, errorBody(409, "Conflict", c.refusal));
      // A refused update leaves the whole row, port included, as it was and queues no task.
      EXPECT_EQ(*after, vm);
      EXPECT_EQ(unfinishedTasks(vm.ID), 0);
      continue;
    }
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(after->Phase, c.phase);
    EXPECT_EQ(after->StatusPort, 2202);
    // One unfinished task when the phase changes, none when it stays.
    EXPECT_EQ(unfinishedTasks(vm.ID), c.phase == c.stored ? 0 : 1) << "a new phase runs its handler";
  }
}

TEST_F(VMHandlerTest, ParallelCreationsKeepTheLimitAndTheNames) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  // Eight 1-core VMs at once against alice's limit of 4 cores: exactly four fit.
  auto answers = inParallel(
      8, [&](int i) { return as(alice, "POST", "/api/v1/vm", vmBody("cpu-" + std::to_string(i))); });
  int created = 0, refused = 0;
  for (const auto& a : answers) {
    if (a.status == 200) ++created;
    if (a.body == errorBody(409, "Conflict", kCapacityText)) ++refused;
  }
  // With 1-core VMs the share of 4 lets exactly four through, which the creation lock keeps true
  // even for requests sent at once.
  EXPECT_EQ(created, 4);
  EXPECT_EQ(refused, 4);

  // One name eight times at once: one VM, seven duplicates.
  answers = inParallel(8, [&](int) { return as(bob, "POST", "/api/v1/vm", vmBody("same", 0, 0)); });
  // Zero cores and memory keep capacity out of bob's round, so only the name check can refuse.
  created = refused = 0;
  for (const auto& a : answers) {
    if (a.status == 200) ++created;
    if (a.body == errorBody(400, "Bad Request", "ВМ с именем 'same' уже существует")) ++refused;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  // Beyond the answers, the store holds just one VM row in bob's project.
  auto rows = vms.FindAllByKindAndProject(Context::background(), "VM", principalOf(bob).UserID);
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace zarn::api
