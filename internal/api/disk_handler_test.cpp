/*
 * Runs DiskHandler behind the real router and AuthMiddleware. Users call with bearer tokens; the
 * agent calls /bs/all with the service token. The helpers build JSON bodies by string
 * concatenation and read rows straight from the repositories. runDueTasks and runWorkerUntil
 * advance the background tasks between requests. The cases cover: the order of creation's checks,
 * what each caller may list, get or delete, the agent routes' authentication, a disk's path
 * through the agent's reports to deletion, stale and failed reports, a disk waiting on its pool, a
 * disk whose pool is gone, and parallel creations of one name.
 */
#include "internal/api/disk_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/api/resource_api_test_fixture.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/uuid.h"

namespace zarn::api {
namespace {

using namespace std::chrono_literals;

// The exact text expected for a taken name. It is the same whichever project holds the name.
std::string duplicateText(const std::string& name) { return "Диск с именем '" + name + "' уже существует"; }

// The disk routes through the real router, the block-storage agent's called as the agent calls them.
class DiskHandlerTest : public ResourceApiTest {
 protected:
  // Mounts only the auth and disk handlers. The service token "agent-token" configured here is the
  // one agent() sends.
  DiskHandlerTest() { router = NewRouter(AuthMiddleware("agent-token", auth), {&authHandler, &diskHandler}); }

  // Every agent call targets /bs/all and carries only the service-token header, never a bearer
  // token.
  Answer agent(std::string_view method, std::string body = "") {
    return call(method, "/api/v1/disk/bs/all", std::move(body), {{"X-Service-Token", "agent-token"}});
  }
  // No escaping is done, so names must not contain quotes. Example: diskBody("a b", id, 0) gives
  // {"spec":{"name":"a b","sizeGb":0,"poolId":"<id>"}}.
  static std::string diskBody(const std::string& name, const std::string& poolID, int sizeGb = 5) {
    return R"({"spec":{"name":")" + name + R"(","sizeGb":)" + std::to_string(sizeGb) + R"(,"poolId":")" +
           poolID + R"("}})";
  }
  // The agent's report of one volume.
  static std::string volumeReport(const std::string& name, const std::string& phase,
                                  const std::string& devicePath = "") {
    // The reported size is always 5. The device path is added only when it is non-empty, matching
    // a volume not yet built.
    std::string status = R"("phase":")" + phase + R"(","sizeGb":5)";
    if (!devicePath.empty()) status += R"(,"devicePath":")" + devicePath + "\"";
    // The volume is identified only by the disk's name in spec; the report carries no disk or twin
    // id.
    return R"([{"spec":{"name":")" + name + R"("},"status":{)" + status + "}}]";
  }
  // Uses EXPECT rather than ASSERT, so a failed creation lets the test go on; the returned id then
  // comes from the error answer.
  std::string create(const std::string& token, const std::string& name, const std::string& poolID) {
    auto a = as(token, "POST", "/api/v1/disk", diskBody(name, poolID));
    EXPECT_EQ(a.status, 200) << a.body;
    return idOf(a);
  }
  // Gives the user's VMs every core under the line, so its capacity check fails.
  void fillCapacity(const std::string& token) {
    // Gives the VM the user's own project id, so only that user's capacity check is affected;
    // bob's later creation succeeds.
    store::VMEntity vm{.ID = *store::newUUID(),
                       .Kind = "VM",
                       .SpecName = "big",
                       .SpecMemory = 512,
                       .SpecCPU = 4,
                       .CreatedAt = now(),
                       .Phase = "DONE",
                       .ProjectID = principalOf(token).UserID};
    // An ASSERT inside a void helper ends only the helper. The calling test keeps running and
    // reports the failure.
    ASSERT_TRUE(vms.Save(Context::background(), vm));
  }
  std::optional<store::BlockDeviceEntity> row(const std::string& id) {
    auto found = disks.FindByID(Context::background(), id);
    // Converts a failed lookup into nullopt, so tests can check that a row is gone as well as read
    // its fields.
    return found ? std::optional(*found) : std::nullopt;
  }
  std::optional<store::BlockDeviceEntity> twinOf(const std::string& id) {
    // Finds the block-storage row whose owner is the disk, that is, the disk's twin.
    auto found = disks.FindByOwnerID(Context::background(), id);
    return found ? std::optional(*found) : std::nullopt;
  }

  service::DiskService diskService{db, disks, pools, taskRepo, events};
  DiskHandler diskHandler{diskService, resources, projects};
};

TEST_F(DiskHandlerTest, CreateChecksInOrder) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  // One pool is ready and one is mid-extension; the second is used to show which checks come
  // before the pool's phase is looked at.
  const auto ready = savePool("DONE"), growing = savePool("EXTENDING");
  create(alice, "mine", ready.ID);
  create(bob, "bobs", ready.ID);
  struct Case {
    std::string name, body;
    int status;
    std::string message;  // empty: success
  };
  const std::string tooLarge = "Размер диска 11 ГБ слишком велик. Максимум 10 ГБ";
  const std::string badName =
      "Имя диска 'a b' содержит недопустимые символы. Разрешены только английские буквы, "
      "цифры, дефисы и подчеркивания";
  // The cases run in order as alice, and only the last one creates a disk. Each rejection shows a
  // check running before the next one: name before size, the duplicate check before the pool
  // checks ("another project's" uses the unfinished pool), and validation before everything.
  const Case cases[] = {
      {"not json", "{", 400, "invalid json: "},
      {"a string where the size belongs", R"({"spec":{"name":"x","sizeGb":"5"}})", 400, "invalid json: "},
      {"the name before the size", diskBody("a b", ready.ID, 0), 400, badName},
      {"no name", R"({"spec":{"sizeGb":5}})", 400,
       "Имя диска '' слишком короткое. Минимум 1 символ, получено 0"},
      {"too large", diskBody("big", ready.ID, 11), 400, tooLarge},
      {"own duplicate", diskBody("mine", ready.ID), 400, duplicateText("mine")},
      {"another project's name is taken too", diskBody("bobs", growing.ID), 400, duplicateText("bobs")},
      {"pool not finished", diskBody("new", growing.ID), 500,
       "pool \\\"" + growing.ID + "\\\" not in DONE phase (current: EXTENDING)"},
      {"no pool", diskBody("new", ""), 500, "poolId is required"},
      {"unknown pool", diskBody("new", "nowhere"), 404, "pool: not found"},
      {"another letter case is another name", diskBody("BOBS", ready.ID), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = as(alice, "POST", "/api/v1/disk", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    // The decoder's wording varies, so for these cases only the message prefix is compared.
    if (c.message == "invalid json: ") {
      EXPECT_NE(a.body.find(R"("message":"invalid json: )"), std::string::npos) << a.body;
    } else if (!c.message.empty()) {
      // Maps the status to the reason phrase that errorBody puts into the expected body.
      const char* reason = c.status == 400   ? "Bad Request"
                           : c.status == 404 ? "Not Found"
                                             : "Internal Server Error";
      EXPECT_EQ(a.body, errorBody(c.status, reason, c.message));
    }
  }

  // A full host answers 409 before the name check, although a disk takes no CPU; an invalid
  // name or size still 400 before it.
  fillCapacity(alice);
  // "mine" is a taken name, yet the answer is the capacity 409, because capacity is checked before
  // the name.
  EXPECT_EQ(as(alice, "POST", "/api/v1/disk", diskBody("mine", ready.ID)).body,
            errorBody(409, "Conflict", kCapacityText));
  // Validation still runs before the capacity check, so an oversized disk is still answered 400.
  EXPECT_EQ(as(alice, "POST", "/api/v1/disk", diskBody("big", ready.ID, 11)).body,
            errorBody(400, "Bad Request", tooLarge));
  EXPECT_EQ(as(bob, "POST", "/api/v1/disk", diskBody("bob-2", ready.ID)).status, 200)
      << "bob's share is his own";
  // Four disks in total: "mine", "bobs", "BOBS" and "bob-2".
  EXPECT_EQ(count("SELECT count(*) FROM disk"), 4);
}

TEST_F(DiskHandlerTest, ListsGetsAndDeletesWhatTheCallerMaySee) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  const auto first = savePool("DONE"), second = savePool("DONE");
  const std::string a1 = create(alice, "a1", first.ID), a2 = create(alice, "a2", second.ID);
  const std::string b1 = create(bob, "b1", first.ID);
  // Lets the queued tasks run so that a1's twin row exists before it is looked up.
  runDueTasks();
  const std::string twin = twinOf(a1)->ID;

  // Reports which of the four known ids appear in the body, always in the order a1, a2, b1, twin,
  // not in the order the body lists them.
  auto listed = [&](const std::string& token, const std::string& target) {
    auto a = as(token, "GET", target);
    EXPECT_EQ(a.status, 200) << target;
    std::vector<std::string> ids;
    for (const auto& id : {a1, a2, b1, twin}) {
      if (a.body.find(id) != std::string::npos) ids.push_back(id);
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(listed(alice, "/api/v1/disk"), (Ids{a1, a2}));
  EXPECT_EQ(listed(alice, "/api/v1/disk?poolId="), (Ids{a1, a2}));
  // The trailing slash before the query reaches the same list route.
  EXPECT_EQ(listed(alice, "/api/v1/disk/?poolId=" + first.ID), Ids{a1});
  EXPECT_EQ(listed(bob, "/api/v1/disk?poolId=" + second.ID), Ids{});
  const std::string admin = loginAdmin();
  // The administrator sees every project's disks, but still not the twin row.
  EXPECT_EQ(listed(admin, "/api/v1/disk"), (Ids{a1, a2, b1}));
  EXPECT_EQ(listed(admin, "/api/v1/disk?poolId=" + first.ID), (Ids{a1, b1}));
  // An empty filtered list is written as "[]" with a newline.
  EXPECT_EQ(as(bob, "GET", "/api/v1/disk?poolId=" + second.ID).body, "[]\n");

  const auto bobsBefore = row(b1);
  struct Case {
    std::string token, method, target;
  };
  // Another user's disk, a twin and an unknown id are all refused with the same 404 body, for
  // reads and deletes alike, even for the administrator on the twin.
  const Case refused[] = {
      {alice, "GET", "/api/v1/disk/" + b1},      {alice, "DELETE", "/api/v1/disk/" + b1},
      {alice, "GET", "/api/v1/disk/" + twin},    {admin, "GET", "/api/v1/disk/" + twin},
      {alice, "GET", "/api/v1/disk/no-such-id"}, {admin, "DELETE", "/api/v1/disk/" + twin},
  };
  const auto twinBefore = row(twin);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(as(c.token, c.method, c.target).body, errorBody(404, "Not Found", "not found"));
  }
  // Compares whole rows and counts unfinished tasks, to show that a refused delete neither changed
  // the row nor queued work.
  EXPECT_EQ(row(b1), bobsBefore) << "another user's delete changes nothing";
  EXPECT_EQ(unfinishedTasks(b1), 0);
  EXPECT_EQ(row(twin), twinBefore) << "what GET does not show, DELETE does not reach";
  EXPECT_EQ(unfinishedTasks(twin), 0);
  // Unlike alice, the administrator may read bob's disk.
  EXPECT_EQ(idOf(as(admin, "GET", "/api/v1/disk/" + b1)), b1);
}

TEST_F(DiskHandlerTest, AgentRoutesNeedTheServiceToken) {
  const std::string alice = registerUser("alice");
  struct Case {
    std::string method, body;
    HeaderList headers;
    int status;
    std::string answer;
  };
  const HeaderList service{{"X-Service-Token", "agent-token"}};
  // Covers a bearer token instead of the service token, no credentials at all, an empty report,
  // JSON null, a truncated body, an empty body, and a fractional sizeGb, which the decoder rejects
  // as invalid JSON.
  const Case cases[] = {
      {"GET",
       "",
       {{"Authorization", "Bearer " + alice}},
       401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "[]", {}, 401, errorBody(401, "Unauthorized", "invalid service token")},
      {"GET", "", service, 200, "[]\n"},
      {"PUT", "null", service, 200, "[]\n"},
      {"PUT", "{", service, 400, errorBody(400, "Bad Request", "invalid json")},
      {"PUT", "", service, 400, errorBody(400, "Bad Request", "invalid json")},
      {"PUT", R"([{"status":{"sizeGb":1.5}}])", service, 400, errorBody(400, "Bad Request", "invalid json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    auto a = call(c.method, "/api/v1/disk/bs/all", c.body, c.headers);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
  // The agent routes accept only the service token, yet the user routes still work with a bearer
  // token.
  EXPECT_EQ(as(alice, "GET", "/api/v1/disk").body, "[]\n");
  EXPECT_EQ(call("GET", "/api/v1/disk").body, errorBody(401, "Unauthorized", "missing bearer token"));
}

// create → twin "CREATED" with its volume name → agent reports "DONE" with a device path → disk
// "DONE" with that path → delete → twin "DELETING" → agent drops the volume → both rows gone.
// The journal holds both entries byte for byte.
TEST_F(DiskHandlerTest, RoadOfADiskThroughTheAgentRoutes) {
  const std::string alice = registerUser("alice");
  const auto pool = savePool("DONE");
  auto created = as(alice, "POST", "/api/v1/disk", diskBody("data", pool.ID));
  ASSERT_EQ(created.status, 200) << created.body;
  // The creation answer already names the volume "disk-data", built from the disk name "data".
  EXPECT_NE(created.body.find(R"("phase":"CREATED","lvName":"disk-data"})"), std::string::npos)
      << created.body;
  const std::string id = idOf(created);

  // Waits for the worker to build the twin and move the disk on to PROCESSING.
  ASSERT_TRUE(runWorkerUntil([&] { return twinOf(id) && row(id)->Phase == "PROCESSING"; })) << logs.text();
  const std::string twin = twinOf(id)->ID;
  EXPECT_NE(as(alice, "GET", "/api/v1/disk/" + id).body.find(R"("phase":"PROCESSING")"), std::string::npos);
  auto listed = agent("GET");
  // The agent's listing carries the disk's spec, including its pool, and a status holding the
  // twin's id.
  EXPECT_NE(listed.body.find(R"({"spec":{"name":"data","sizeGb":5,"poolId":")" + pool.ID +
                             R"("},"status":{"id":")" + twin + R"(","sizeGb":5,)"),
            std::string::npos)
      << listed.body;
  // The listing links the twin back to the disk through ownerId.
  EXPECT_NE(listed.body.find(R"("phase":"CREATED","lvName":"disk-data"},"ownerId":")" + id + "\"}"),
            std::string::npos)
      << listed.body;

  auto synced = agent("PUT", volumeReport("data", "DONE", "/dev/vg0/disk-data"));
  ASSERT_EQ(synced.status, 200);
  // The report names only the volume "data", yet the answer is the twin's id, so the name alone
  // was enough to match it.
  EXPECT_EQ(idOf(synced), twin);
  ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "DONE"; })) << logs.text();
  auto shown = as(alice, "GET", "/api/v1/disk/" + id);
  EXPECT_NE(shown.body.find(R"("phase":"DONE","devicePath":"/dev/vg0/disk-data","lvName":"disk-data"})"),
            std::string::npos)
      << shown.body;

  auto deleted = as(alice, "DELETE", "/api/v1/disk/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // Deletion answers at once with PROCESSING; the removal itself goes on in tasks.
  EXPECT_NE(deleted.body.find(R"("phase":"PROCESSING")"), std::string::npos);
  ASSERT_TRUE(runWorkerUntil([&] { return row(twin)->Phase == "DELETING"; })) << logs.text();
  EXPECT_NE(agent("GET").body.find(R"("phase":"DELETING")"), std::string::npos);
  EXPECT_TRUE(row(id)) << "the disk stays while the agent removes its volume";

  // A report that still lists the volume, even as DELETING, does not remove the twin.
  EXPECT_EQ(agent("PUT", volumeReport("data", "DELETING")).status, 200);
  runDueTasks();
  EXPECT_TRUE(row(twin)) << "a volume still reported is not gone";
  // An empty report means the volume is gone, and the answer is an empty list.
  EXPECT_EQ(agent("PUT", "[]").body, "[]\n");
  ASSERT_TRUE(runWorkerUntil([&] { return !row(id); })) << logs.text();
  EXPECT_FALSE(row(twin));
  EXPECT_EQ(as(alice, "GET", "/api/v1/disk/" + id).status, 404);
  EXPECT_EQ(agent("GET").body, "[]\n");

  // Reads up to 10 entries for alice's project, newest first, so index 0 is the deletion and index
  // 1 the creation.
  auto entries = eventRepo.FindAll(Context::background(), principalOf(alice).UserID, 10);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(
      std::tie(entries->at(1).Kind, entries->at(1).Summary, entries->at(1).Details, entries->at(1).Accent),
      std::make_tuple("disk.create", "Создан диск data", "Диск data размером 5GB успешно создан", "primary"));
  EXPECT_EQ(
      std::tie(entries->at(0).Kind, entries->at(0).Summary, entries->at(0).Details, entries->at(0).Accent),
      std::make_tuple("disk.delete", "Диск перешел в режим удаления", "Диск перешел в режим удаления",
                      "warn"));
}

// A report of "DONE" made before the agent saw the deletion reaches the queue after it: the
// disk is not revived, and it goes once the agent drops the volume.
TEST_F(DiskHandlerTest, StaleDoneReportDoesNotUndoADeletion) {
  const std::string alice = registerUser("alice");
  const std::string id = create(alice, "data", savePool("DONE").ID);
  ASSERT_TRUE(runWorkerUntil([&] { return twinOf(id) && row(id)->Phase == "PROCESSING"; }));
  const std::string done = volumeReport("data", "DONE", "/dev/vg0/disk-data");
  ASSERT_EQ(agent("PUT", done).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "DONE"; })) << logs.text();

  ASSERT_EQ(as(alice, "DELETE", "/api/v1/disk/" + id).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return twinOf(id)->Phase == "DELETING"; })) << logs.text();
  // Re-sends the DONE report from before the deletion, after the twin has already reached
  // DELETING.
  ASSERT_EQ(agent("PUT", done).status, 200);
  runDueTasks();
  // The disk stays PROCESSING with DeletedAt set; the old report did not revive it.
  EXPECT_EQ(row(id)->Phase, "PROCESSING");
  EXPECT_TRUE(row(id)->DeletedAt);

  // The agent has dropped the volume and reports none from now on.
  ASSERT_TRUE(runWorkerUntil([&] {
    // The empty report is sent again on each poll, because whether the worker has caught up when a
    // report arrives is not fixed.
    agent("PUT", "[]");
    return !row(id);
  })) << logs.text();
  EXPECT_FALSE(twinOf(id));
}

// The agent fails a disk: its user sees "FAILED" with the agent's reason and one journal entry in
// the disk's project, however often the report or its task comes again. A disk whose deletion
// came first stays being deleted. Either way the deletion runs to its end.
TEST_F(DiskHandlerTest, AFailedDiskShowsWhyOnceAndStillGoes) {
  const std::string alice = registerUser("alice");
  const std::string project = principalOf(alice).UserID;
  const auto pool = savePool("DONE");
  const std::string failed =
      R"([{"spec":{"name":"data"},"status":{"phase":"FAILED","errorMessage":"no room in the pool"}}])";
  // Counts the failure entries in alice's project only.
  auto failures = [&] {
    return count("SELECT count(*) FROM event WHERE kind = 'disk.failed' AND project_id = ?", {project});
  };
  // Two rounds, each creating a new disk named "data"; the second round can reuse the name because
  // the first round's disk is fully removed by then.
  for (bool deletedFirst : {false, true}) {
    SCOPED_TRACE(deletedFirst ? "deleted before the failure is handled" : "failed, then deleted");
    const std::string id = create(alice, "data", pool.ID);
    ASSERT_TRUE(runWorkerUntil([&] { return row(id)->Phase == "PROCESSING"; })) << logs.text();
    ASSERT_EQ(agent("PUT", failed).status, 200);
    if (deletedFirst) {
      ASSERT_EQ(as(alice, "DELETE", "/api/v1/disk/" + id).status, 200);
    }
    runDueTasks();

    if (deletedFirst) {
      EXPECT_EQ(row(id)->Phase, "PROCESSING");
      EXPECT_TRUE(row(id)->DeletedAt);
      EXPECT_FALSE(row(id)->ErrorMessage);
      // The one failure entry is from the first round. The disk deleted before its failure was
      // handled adds none.
      EXPECT_EQ(failures(), 1) << "only the first disk's";
    } else {
      auto shown = as(alice, "GET", "/api/v1/disk/" + id);
      EXPECT_NE(
          shown.body.find(R"("phase":"FAILED","lvName":"disk-data","errorMessage":"no room in the pool"}})"),
          std::string::npos)
          << shown.body;
      EXPECT_EQ(newestEntry(project),
                std::make_tuple("disk.failed", "Ошибка диска data",
                                "Диск data перешел в состояние ошибки: no room in the pool", "warn"));
      ASSERT_EQ(agent("PUT", failed).status, 200);
      // Queues the twin's task again by hand, to show that a repeated run adds no second failure
      // entry.
      ASSERT_TRUE(
          service::TaskQueue(taskRepo).queue(Context::background(), "BlockStorageDisk", twinOf(id)->ID));
      runDueTasks();
      EXPECT_EQ(failures(), 1);
      ASSERT_EQ(as(alice, "DELETE", "/api/v1/disk/" + id).status, 200);
    }

    // The agent, shown the twin "DELETING", has no volume to drop and reports none.
    ASSERT_TRUE(runWorkerUntil([&] { return twinOf(id)->Phase == "DELETING"; })) << logs.text();
    // Keeps reporting no volume until the disk row is gone.
    ASSERT_TRUE(runWorkerUntil([&] {
      agent("PUT", "[]");
      return !row(id);
    })) << logs.text();
  }
}

// A disk waiting for its pool keeps its one task however often the agent reports; the task
// runs again on its own once the pool is ready.
TEST_F(DiskHandlerTest, WaitingDiskKeepsOneTaskAcrossReports) {
  const std::string alice = registerUser("alice");
  auto pool = savePool("DONE");
  const std::string id = create(alice, "data", pool.ID);
  // The pool's phase is changed after the creation is queued but before its task runs, so the task
  // has to wait.
  pool.Phase = "EXTENDING";
  ASSERT_TRUE(pools.Save(Context::background(), pool));
  // Waits until the log shows the task put off for a later run.
  ASSERT_TRUE(runWorkerUntil([&] {
    return logs.text().find("task has to be repeated") != std::string::npos;
  })) << logs.text();

  for (int i = 0; i < 3; ++i) ASSERT_EQ(agent("PUT", "[]").status, 200);
  // Reports arriving while the disk waits add no second task.
  EXPECT_EQ(unfinishedTasks(id), 1);

  pool.Phase = "DONE";
  // Once the pool is DONE again, the waiting task runs without any new report.
  ASSERT_TRUE(pools.Save(Context::background(), pool));
  // The twin is made first, then the disk moves on.
  ASSERT_TRUE(runWorkerUntil([&] { return twinOf(id) && row(id)->Phase == "PROCESSING"; })) << logs.text();
}

// A disk left in "CREATED" in a pool that is gone (made before a pool's deletion and a disk's
// creation were kept apart) can never be built: its task marks it "FAILED" once, with a warning,
// and the agent's reports neither fail it again nor queue tasks for it. Its user can still
// delete it.
TEST_F(DiskHandlerTest, ADiskWhosePoolIsGoneFailsOnceAndCanStillBeDeleted) {
  const std::string alice = registerUser("alice");
  const auto pool = savePool("DONE");
  const std::string id = create(alice, "data", pool.ID);
  // Deletes the pool row directly, leaving the queued creation's pool gone.
  ASSERT_TRUE(pools.DeleteByID(Context::background(), pool.ID));
  runDueTasks();
  EXPECT_EQ(row(id)->Phase, "FAILED");
  EXPECT_FALSE(twinOf(id));
  auto warned = logs.lines("disk failed: its pool is gone");
  ASSERT_EQ(warned.size(), 1u) << logs.text();
  // The warning names both the disk id and the pool id.
  EXPECT_NE(warned[0].find("level=WARN msg=\"disk failed: its pool is gone\" id=" + id + " pool=" + pool.ID),
            std::string::npos)
      << warned[0];

  // Any task queued by the reports below would raise this count.
  const int64_t tasksBefore = count("SELECT count(*) FROM task");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(agent("PUT", "[]").status, 200);
    runDueTasks();
  }
  EXPECT_EQ(count("SELECT count(*) FROM task"), tasksBefore) << "reports queue nothing for it";
  EXPECT_EQ(logs.lines("disk failed: its pool is gone").size(), 1u);
  // The pool-gone case is logged only as a warning; no ERROR line appears.
  EXPECT_EQ(logs.text().find("level=ERROR"), std::string::npos) << logs.text();
  EXPECT_NE(as(alice, "GET", "/api/v1/disk/" + id).body.find(R"("phase":"FAILED")"), std::string::npos);

  // A disk that failed this way can still be deleted by its user.
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/disk/" + id).status, 200);
  runDueTasks();
  EXPECT_FALSE(row(id));
}

// Disk names are one namespace for the host: of many creations of one name at once, by two
// users, exactly one succeeds.
TEST_F(DiskHandlerTest, ParallelCreationsOfOneNameMakeOneDisk) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  const auto pool = savePool("DONE");
  // Eight requests run at once; odd indexes are bob's and even ones alice's.
  auto answers = inParallel(
      8, [&](int i) { return as(i % 2 ? bob : alice, "POST", "/api/v1/disk", diskBody("same", pool.ID)); });
  int created = 0, refused = 0;
  for (const auto& a : answers) {
    if (a.status == 200) ++created;
    // A refusal is counted only on an exact duplicate-name body, so any other error leaves the sum
    // below 8.
    if (a.body == errorBody(400, "Bad Request", duplicateText("same"))) ++refused;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  // Exactly one row is stored, whichever user won.
  EXPECT_EQ(count("SELECT count(*) FROM disk WHERE spec_name = 'same'"), 1);
}

}  // namespace
}  // namespace zarn::api
