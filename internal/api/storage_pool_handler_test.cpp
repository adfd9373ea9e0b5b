/*
 * Tests for the storage-pool routes, driven over HTTP through a router that mounts the pool,
 * volume, device and auth handlers. Users call with a bearer token; the block-storage agent calls
 * with the X-Service-Token header, and the `/bs/all` routes accept only that header. A typical
 * test reports a device inventory, creates or builds a pool, runs the worker until a phase is
 * reached, and then feeds agent reports. It then checks statuses, exact error bodies, phases, row
 * counts and journal entries. Several tests fire requests in parallel to show that a device or a
 * pool name is taken at most once.
 */
#include "internal/api/storage_pool_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/api/disk_handler.h"
#include "internal/api/storage_test_fixture.h"

namespace zarn::api {
namespace {

using namespace std::chrono_literals;
using StoragePoolHandlerTest = StorageTest;

// Pools and the disks made in them, through both groups of routes.
class PoolsAndDisksTest : public StorageTest {
 protected:
  // The router is rebuilt here so the disk routes are mounted next to the others; "agent-token" is
  // the value requests must carry in X-Service-Token to pass the service check.
  PoolsAndDisksTest() {
    router = NewRouter(AuthMiddleware("agent-token", auth),
                       {&authHandler, &poolHandler, &volumeHandler, &deviceHandler, &diskHandler});
  }
  // The name and pool ID are spliced in without escaping, so they must hold no quote or backslash;
  // diskBody("disk-3", "p1") gives {"spec":{"name":"disk-3","sizeGb":5,"poolId":"p1"}}.
  static std::string diskBody(const std::string& name, const std::string& poolID) {
    return R"({"spec":{"name":")" + name + R"(","sizeGb":5,"poolId":")" + poolID + R"("}})";
  }

  // Members initialise in declaration order, so diskService must stay declared before diskHandler,
  // which is built from it; both exist before the constructor body takes &diskHandler.
  service::DiskService diskService{db, disks, pools, taskRepo, events};
  DiskHandler diskHandler{diskService, resources, projects};
};

// Each case states one request and its expected status, plus an exact body when one is given; the
// pool at `path` exists so the success rows have something to find.
TEST_F(StoragePoolHandlerTest, RoutesAndCredentials) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb")});
  const std::string id = createPool(alice, "fast", {"sda"});
  struct Case {
    std::string method, target, body;
    HeaderList headers;
    int status;
    std::string answer;  // empty: only the status is checked
  };
  const HeaderList bearer{{"Authorization", "Bearer " + alice}};
  const HeaderList service{{"X-Service-Token", "agent-token"}};
  const std::string path = "/api/v1/storage-pool/" + id;
  // Agent sync answers count the array elements even when they are empty objects, and "null"
  // counts as zero. A pvId given as a number is refused as invalid json rather than looked up. An
  // unknown pool gives 404 on get, delete and extend, but listing its volumes gives an empty
  // array. A trailing slash still reaches the list route.
  const Case cases[] = {
      {"GET", "/api/v1/storage-pool", "", {}, 401, errorBody(401, "Unauthorized", "missing bearer token")},
      {"GET", "/api/v1/storage-pool/bs/all", "", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "/api/v1/physical-volume/bs/all", "[]", bearer, 401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT", "/api/v1/storage-pool/bs/all", "null", service, 200, "{\"synced\":0}\n"},
      {"PUT", "/api/v1/storage-pool/bs/all", "[{},{},{}]", service, 200, "{\"synced\":3}\n"},
      {"PUT", "/api/v1/physical-volume/bs/all", "[{},{}]", service, 200, "{\"synced\":2}\n"},
      {"PUT", "/api/v1/physical-volume/bs/all", "{", service, 400,
       errorBody(400, "Bad Request", "invalid json")},
      {"POST", path + ":extend", "[", bearer, 400, errorBody(400, "Bad Request", "invalid json")},
      {"POST", path + ":reduce", R"({"pvId":5})", bearer, 400, errorBody(400, "Bad Request", "invalid json")},
      {"GET", "/api/v1/storage-pool/nope", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"DELETE", "/api/v1/storage-pool/nope", "", bearer, 404, errorBody(404, "Not Found", "not found")},
      {"POST", "/api/v1/storage-pool/nope:extend", R"({"pvs":["sdb"]})", bearer, 404,
       errorBody(404, "Not Found", "not found")},
      {"GET", "/api/v1/storage-pool/nope/physical-volume", "", bearer, 200, "[]\n"},
      {"GET", path, "", bearer, 200, ""},
      {"GET", "/api/v1/storage-pool/", "", bearer, 200, ""},
  };
  for (const auto& c : cases) {
    // The trace names the failing case, since all cases share one EXPECT site.
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto a = call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(a.body, c.answer);
    }
  }
}

// One create succeeds; every refused create after it must leave the pool, volume, task and event
// tables as they were.
TEST_F(StoragePoolHandlerTest, CreateRefusalsWriteNothing) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb", "used"), device("sdc"), device("sdd")});
  auto created = as(alice, "POST", "/api/v1/storage-pool", R"({"name":"fast","initialPvs":["sda"]})");
  ASSERT_EQ(created.status, 201) << created.body;
  // The answer shows the type defaulting to "lvm" and the volume-group name formed from the pool
  // name, "fast" becoming "quarn-fast"; the new pool starts in phase CREATED.
  EXPECT_NE(
      created.body.find(R"("spec":{"name":"fast","type":"lvm","vgName":"quarn-fast"},"status":{"id":")"),
      std::string::npos)
      << created.body;
  EXPECT_NE(created.body.find(R"("phase":"CREATED")"), std::string::npos) << created.body;
  // Counted after the successful create, so only tasks queued by the refusals below would change
  // it.
  const int64_t tasksBefore = count("SELECT count(*) FROM task");

  struct Case {
    std::string name, body;
    int status;
    std::string message;
  };
  // Order matters. "fast" claimed sda above, so sda reads state=claimed. An unknown device and a
  // refused name are the caller's mistakes (400); the other six refusals answer 500.
  const Case cases[] = {
      {"the type test is exact", R"({"name":"slow","type":"LVM","initialPvs":["sdc"]})", 500,
       R"(unsupported pool type \"LVM\")"},
      {"a taken name", createBody("fast", {"sdc"}), 500, R"(pool with name \"fast\" already exists)"},
      {"no devices", R"({"name":"slow"})", 500, "initialPvs must be non-empty"},
      {"a device the inventory does not know is the caller's mistake", createBody("slow", {"sdc", "nope"}),
       400, R"(block device \"nope\": not found)"},
      {"a device in use", createBody("slow", {"sdc", "sdb"}), 500,
       R"(block device \"sdb\" is not free (state=used))"},
      {"a free device another pool took", createBody("slow", {"sdc", "sda"}), 500,
       R"(block device \"sda\" is not free (state=claimed))"},
      {"one device twice", createBody("slow", {"sdc", "sdd", "sdc"}), 500,
       R"(block device \"sdc\" is listed twice)"},
      {"a name the rules refuse", createBody("-slow", {"sdc"}), 400,
       "Имя пула '-slow' содержит недопустимые символы (разрешены a-z, 0-9, '-', не в начале/конце)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = as(alice, "POST", "/api/v1/storage-pool", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    // The reason phrase follows from the status: 400 pairs with "Bad Request" and every other case
    // here with "Internal Server Error".
    EXPECT_EQ(a.body,
              errorBody(c.status, c.status == 400 ? "Bad Request" : "Internal Server Error", c.message));
  }
  // The six 500 refusals are logged as "request refused" and none as "internal error".
  EXPECT_TRUE(logs.lines("internal error").empty()) << "the caller's mistakes are no fault of the server";
  EXPECT_EQ(logs.lines("request refused").size(), 6u) << logs.text();
  // initialPvs given as a string instead of an array fails parsing; the message starts with
  // "invalid json: " followed by the parser's detail, so only the prefix is checked.
  auto broken = as(alice, "POST", "/api/v1/storage-pool", R"({"name":"slow","initialPvs":"sdc"})");
  EXPECT_EQ(broken.status, 400);
  EXPECT_NE(broken.body.find(R"("message":"invalid json: )"), std::string::npos) << broken.body;

  // Only the first create wrote: one pool, its one volume (sda), and one journal event.
  EXPECT_EQ(count("SELECT count(*) FROM storage_pool"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM physical_volume"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM task"), tasksBefore);
  EXPECT_EQ(count("SELECT count(*) FROM event"), 1);
}

// Bob changes a pool alice built, so these routes do not check ownership; builtPool leaves the
// pool in DONE.
TEST_F(StoragePoolHandlerTest, ExtendReduceAndDeleteRules) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob");
  reportInventory({device("sda"), device("sdb"), device("sdc"), device("sdd", "used")});
  const std::string id = builtPool(alice, "fast", {"sda"});
  const std::string path = "/api/v1/storage-pool/" + id;
  const std::string onlyVolume = volumesOf(id).at(0).ID;
  const std::string lastPV = "cannot remove last PV; use DELETE pool instead";

  struct Case {
    std::string method, target, body;
    int status;
    std::string message;
  };
  // With one volume, reduce answers the last-PV refusal even for an unknown pvId, so that guard
  // runs before the volume lookup. An unknown device on extend answers 404, where on create it
  // answered 400.
  const Case refusals[] = {
      {"POST", path + ":extend", R"({"pvs":[]})", 500, "pvs must be non-empty"},
      {"POST", path + ":extend", R"({"pvs":["nope"]})", 404, R"(block device \"nope\": not found)"},
      {"POST", path + ":extend", R"({"pvs":["sdd"]})", 500, R"(block device \"sdd\" is not free)"},
      {"POST", path + ":extend", R"({"pvs":["sda"]})", 500, R"(block device \"sda\" is not free)"},
      {"POST", path + ":reduce", R"({"pvId":")" + onlyVolume + R"("})", 500, lastPV},
      {"POST", path + ":reduce", R"({"pvId":"unknown"})", 500, lastPV},
      {"DELETE", path + "/physical-volume/unknown", "", 500, lastPV},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    auto a = as(bob, c.method, c.target, c.body);
    EXPECT_EQ(a.body,
              errorBody(c.status, c.status == 404 ? "Not Found" : "Internal Server Error", c.message));
  }

  // Any user may change any pool. A pool that is not "DONE" takes no change but a deletion.
  auto extended = as(bob, "POST", path + ":extend", R"({"pvs":["sdb"]})");
  // The extension is accepted with 202 and moves the pool to EXTENDING, which blocks the two calls
  // below.
  EXPECT_EQ(extended.status, 202) << extended.body;
  EXPECT_NE(extended.body.find(R"("phase":"EXTENDING")"), std::string::npos) << extended.body;
  EXPECT_EQ(as(bob, "POST", path + ":extend", R"({"pvs":["sdc"]})").body,
            errorBody(500, "Internal Server Error", "pool not in DONE phase: EXTENDING"));
  EXPECT_EQ(as(bob, "POST", path + ":reduce", R"({"pvId":")" + onlyVolume + R"("})").body,
            errorBody(500, "Internal Server Error", "pool not in DONE phase: EXTENDING"));
  // The agent reports everything built, putting the pool back in DONE with two volumes, so the
  // last-PV guard no longer fires.
  reportAllBuilt();

  // The two ways to remove a volume answer alike.
  auto viaPath = as(bob, "DELETE", path + "/physical-volume/unknown");
  auto viaBody = as(bob, "POST", path + ":reduce", R"({"pvId":"unknown"})");
  // With more than one volume, an unknown volume now reaches the lookup and answers 404, whether
  // named in the path or in the body.
  EXPECT_EQ(viaPath.body, errorBody(404, "Not Found", "not found"));
  EXPECT_EQ(viaBody.body, viaPath.body);
  // Removing the original volume by path is accepted with 202 and moves the pool to REDUCING.
  auto reduced = as(bob, "DELETE", path + "/physical-volume/" + onlyVolume);
  EXPECT_EQ(reduced.status, 202) << reduced.body;
  EXPECT_NE(reduced.body.find(R"("phase":"REDUCING")"), std::string::npos) << reduced.body;

  // A live disk holds the pool; one whose deletion began does not.
  store::BlockDeviceEntity disk{.ID = "disk-1",
                                .Kind = "Disk",
                                .SpecName = "data",
                                .CreatedAt = now(),
                                .Phase = "DONE",
                                .PoolID = id,
                                .LvName = "disk-data"};
  // A disk row with this pool's ID and no DeletedAt is enough to block the deletion.
  ASSERT_TRUE(disks.Save(Context::background(), disk));
  EXPECT_EQ(as(bob, "DELETE", path).body,
            errorBody(500, "Internal Server Error", "pool still has disks; delete them first"));
  // Once DeletedAt is set, the same row no longer counts, and the deletion is accepted although
  // the pool is still REDUCING.
  disk.DeletedAt = now();
  ASSERT_TRUE(disks.Save(Context::background(), disk));
  auto deleted = as(bob, "DELETE", path);
  EXPECT_EQ(deleted.status, 202) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("phase":"DELETING")"), std::string::npos) << deleted.body;
}

// create → "PROCESSING" → the agent reports "DONE" → extend → "EXTENDING" → "DONE" → reduce →
// volume "REMOVING" → the agent drops it → the volume row goes → delete → "DELETING" → the agent
// drops the pool → pool and volumes go. The journal holds the four entries byte for byte.
TEST_F(StoragePoolHandlerTest, RoadOfAPoolThroughTheAgentRoutes) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdc")});
  const std::string id = createPool(alice, "fast", {"sda", "sdb"});
  const std::string path = "/api/v1/storage-pool/" + id;
  // The worker moves the new pool from CREATED to PROCESSING; only then does the agent's list show
  // it and its two volumes.
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(id) == "PROCESSING"; })) << logs.text();
  auto shown = listedPools();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(std::tie(shown[0].Spec.VgName, shown[0].Status.Phase),
            std::make_tuple("quarn-fast", "PROCESSING"));
  auto volumesShown = listedVolumes();
  ASSERT_EQ(volumesShown.size(), 2u);

  reportAllBuilt();
  auto done = as(alice, "GET", path);
  // After the agent reports everything built, the pool's size and free space come from that
  // report, and the phase reads DONE.
  EXPECT_NE(done.body.find(R"("sizeBytes":2000,"freeBytes":1500,"phase":"DONE")"), std::string::npos)
      << done.body;
  // The agent's pool list carries the pool's own ID as ownerId.
  EXPECT_NE(agent("GET", "/api/v1/storage-pool/bs/all").body.find(R"("ownerId":")" + id + "\""),
            std::string::npos);

  EXPECT_EQ(as(alice, "POST", path + ":extend", R"({"pvs":["sdc"]})").status, 202);
  EXPECT_EQ(phaseOf(id), "EXTENDING");
  // Extend writes the new volume row at once, before any report, so the agent's list grows to
  // three.
  ASSERT_EQ(listedVolumes().size(), 3u);
  reportAllBuilt();
  EXPECT_EQ(phaseOf(id), "DONE");

  const auto all = volumesOf(id);
  // Dereferencing find_if assumes a volume on sda exists, which holds because sda was one of the
  // initial devices.
  const auto removed =
      *std::find_if(all.begin(), all.end(), [](const auto& v) { return v.StableID == "sda"; });
  EXPECT_EQ(as(alice, "POST", path + ":reduce", R"({"pvId":")" + removed.ID + R"("})").status, 202);
  EXPECT_EQ(phaseOf(id), "REDUCING");
  EXPECT_EQ(volumes.FindByID(Context::background(), removed.ID)->Phase, "REMOVING");
  // The report leaves the removed volume out, which is how the agent says it dropped it; the
  // answer counts the two volumes sent.
  std::vector<std::string> kept;
  for (const auto& v : listedVolumes()) {
    if (v.Status.ID != removed.ID) kept.push_back(volumeReport(v, "DONE"));
  }
  EXPECT_EQ(reportVolumes(kept).body, "{\"synced\":2}\n");
  EXPECT_EQ(reportPools({poolReport(id, "fast", "DONE")}).status, 200);
  // The volume row goes only after the worker runs, not during the report itself.
  ASSERT_TRUE(runWorkerUntil([&] { return volumesOf(id).size() == 2; })) << logs.text();
  auto listedPVs = as(alice, "GET", path + "/physical-volume");
  EXPECT_EQ(listedPVs.body.find(removed.ID), std::string::npos) << listedPVs.body;

  EXPECT_EQ(as(alice, "DELETE", path).status, 202);
  EXPECT_EQ(phaseOf(id), "DELETING");
  // Empty reports for both pools and volumes say the agent dropped the pool and its volumes; the
  // worker then deletes the rows.
  EXPECT_EQ(reportPools({}).status, 200);
  EXPECT_EQ(reportVolumes({}).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return !pool(id); })) << logs.text();
  EXPECT_EQ(as(alice, "GET", path).status, 404);
  EXPECT_EQ(as(alice, "GET", path + "/physical-volume").body, "[]\n");
  EXPECT_EQ(count("SELECT count(*) FROM physical_volume"), 0);
  // Exactly one "deleting logical pool" log line: the deletion ran once.
  EXPECT_EQ(logs.lines("deleting logical pool").size(), 1u) << logs.text();

  auto entries = eventRepo.FindAll(Context::background(), principalOf(alice).UserID, 10);
  ASSERT_TRUE(entries);
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> journal;
  // Entries are walked in reverse so the journal reads in the order the actions happened, create
  // first.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it)
    journal.emplace_back(it->Kind, it->Summary, it->Details, it->Accent);
  // Kind, summary, details and accent are compared exactly; reduce and delete carry the "warn"
  // accent, and the reduce details name the removed device's path.
  EXPECT_EQ(journal, (decltype(journal){
                         {"storage-pool.create", "Создан пул fast", "Пул fast типа lvm", "primary"},
                         {"storage-pool.extend", "Расширение пула fast", "Добавлено 1 PV", "primary"},
                         {"storage-pool.reduce", "Уменьшение пула fast", "Удаляется PV /dev/sda", "warn"},
                         {"storage-pool.delete", "Удаление пула fast", "Пул переведён в DELETING", "warn"},
                     }));
}

// The inventory says "free" until the agent's next report; a volume row, logical or the agent's
// own, already holds its device.
TEST_F(StoragePoolHandlerTest, ADeviceAVolumeRowHoldsIsNotFree) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdz")});
  // Creating "first" claims sda before the worker or the agent has acted.
  const std::string first = createPool(alice, "first", {"sda"});
  // The second create lists sdb first, yet is refused on sda with state=claimed, because a volume
  // row already holds sda.
  EXPECT_EQ(as(alice, "POST", "/api/v1/storage-pool", createBody("second", {"sdb", "sda"})).body,
            errorBody(500, "Internal Server Error", R"(block device \"sda\" is not free (state=claimed))"));
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(first) == "PROCESSING"; }));
  reportAllBuilt();

  // A volume the agent reports for a pool this system does not know holds its device too.
  domain::PhysicalVolume stray;
  // A volume row for a pool this system does not know, on the device sdz.
  stray.Status.ID = "stray";
  stray.Spec = {"elsewhere", "sdz", "/dev/sdz"};
  EXPECT_EQ(reportVolumes({volumeReport(listedVolumes().at(0), "DONE"), volumeReport(stray, "DONE")}).status,
            200);
  // Once reported, sdz is refused to both create and extend; the extend message carries no state
  // part.
  EXPECT_EQ(as(alice, "POST", "/api/v1/storage-pool", createBody("second", {"sdz"})).body,
            errorBody(500, "Internal Server Error", R"(block device \"sdz\" is not free (state=claimed))"));
  EXPECT_EQ(as(alice, "POST", "/api/v1/storage-pool/" + first + ":extend", R"({"pvs":["sdz"]})").body,
            errorBody(500, "Internal Server Error", R"(block device \"sdz\" is not free)"));

  createPool(alice, "second", {"sdb"});
  // The reported sda volume is stored once with a NULL owner_id, while no ownerless row exists for
  // sdz.
  EXPECT_EQ(count("SELECT count(*) FROM physical_volume WHERE stable_id = 'sda' AND owner_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM physical_volume WHERE stable_id = 'sdz' AND owner_id IS NULL"), 0);
}

TEST_F(StoragePoolHandlerTest, ParallelCreationsAndExtensionsTakeADeviceAndANameOnce) {
  const std::string alice = registerUser("alice");
  std::vector<std::string> inventory{device("shared")};
  for (int i = 0; i < 8; ++i) inventory.push_back(device("sd" + std::to_string(i)));
  reportInventory(inventory);
  std::vector<std::string> built;
  for (int i = 0; i < 4; ++i)
    built.push_back(createPool(alice, "pool-" + std::to_string(i), {"sd" + std::to_string(i)}));
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(built.back()) == "PROCESSING"; }));
  reportAllBuilt();

  // Four extensions and four creations all ask for one device: exactly one gets it.
  auto answers = inParallel(8, [&](int i) {
    if (i < 4)
      return as(alice, "POST", "/api/v1/storage-pool/" + built[i] + ":extend", R"({"pvs":["shared"]})");
    return as(alice, "POST", "/api/v1/storage-pool", createBody("new-" + std::to_string(i), {"shared"}));
  });
  int taken = 0, refused = 0;
  for (const auto& a : answers) {
    // Success is 201 for a create and 202 for an extend; the seven other requests must all name
    // "shared" as not free.
    if (a.status == 201 || a.status == 202) ++taken;
    if (a.body.find(R"(block device \"shared\" is not free)") != std::string::npos) ++refused;
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(count("SELECT count(*) FROM physical_volume WHERE stable_id = 'shared'"), 1);

  // One name eight times at once, each with a device of its own: one pool.
  answers = inParallel(8, [&](int i) {
    // i % 4 means each of sd4 to sd7 is asked for twice (i = 0 and i = 4 both want sd4), yet all
    // seven refusals must name the taken pool name.
    return as(alice, "POST", "/api/v1/storage-pool", createBody("same", {"sd" + std::to_string(4 + i % 4)}));
  });
  int created = 0;
  refused = 0;
  for (const auto& a : answers) {
    if (a.status == 201) ++created;
    if (a.body == errorBody(500, "Internal Server Error", R"(pool with name \"same\" already exists)"))
      ++refused;
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(count("SELECT count(*) FROM storage_pool WHERE name = 'same'"), 1);
}

// A report the agent made before it saw a deletion or a removal names the row as "DONE"; the row
// keeps its phase (the observed figures are still copied), and the removal runs to its end.
TEST_F(StoragePoolHandlerTest, ReportsNeverUndoADeletionOrARemoval) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdc")});
  const std::string keep = builtPool(alice, "keep", {"sda", "sdb"});
  const std::string gone = builtPool(alice, "gone", {"sdc"});
  // The agent idles: its reports save no time of theirs, and the removals below still end.
  const auto reportTimes = [&] {
    // Dereferencing the optionals assumes both agents already have a saved report time after the
    // built pools.
    return std::pair(*pools.Agent().LastReportTime(Context::background()),
                     *volumes.Agent().LastReportTime(Context::background()));
  };
  const auto saved = reportTimes();
  reportAllBuilt();
  reportAllBuilt();
  // Two more full reports leave the saved times unchanged.
  EXPECT_EQ(reportTimes(), saved);
  // Taken before the reduce and the delete, so reports built from it still name the removed volume
  // and the deleted pool as DONE.
  const auto staleVolumes = listedVolumes();
  const auto removed = volumesOf(keep).at(0);

  ASSERT_EQ(
      as(alice, "POST", "/api/v1/storage-pool/" + keep + ":reduce", R"({"pvId":")" + removed.ID + R"("})")
          .status,
      202);
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/storage-pool/" + gone).status, 202);
  std::vector<std::string> stale;
  for (const auto& v : staleVolumes) stale.push_back(volumeReport(v, "DONE"));
  ASSERT_EQ(reportVolumes(stale).status, 200);
  ASSERT_EQ(reportPools({poolReport(keep, "keep", "DONE"), poolReport(gone, "gone", "DONE")}).status, 200);
  // The stale DONE report neither revives the deleted pool nor the removed volume, but its size
  // figure, 2000, is still copied into the row.
  EXPECT_EQ(phaseOf(gone), "DELETING");
  EXPECT_EQ(pool(gone)->SizeBytes, 2000);
  EXPECT_EQ(volumes.FindByID(Context::background(), removed.ID)->Phase, "REMOVING");

  // The agent acts and leaves both out: both go.
  stale.erase(std::remove_if(stale.begin(), stale.end(),
                             [&](const std::string& r) {
                               return r.find(removed.ID) != std::string::npos ||
                                      r.find(gone) != std::string::npos;
                             }),
              stale.end());
  ASSERT_EQ(reportVolumes(stale).status, 200);
  ASSERT_EQ(reportPools({poolReport(keep, "keep", "DONE")}).status, 200);
  // Both rows go once the worker sees reports that leave them out.
  ASSERT_TRUE(runWorkerUntil([&] { return !pool(gone) && volumesOf(keep).size() == 1; })) << logs.text();
}

// The agent may build a pool it was shown before it ever reports it: without an owned row such a
// pool goes only once a report made after the deletion leaves it out. One never shown goes at
// once. The same holds for a volume removed before its first report.
TEST_F(StoragePoolHandlerTest, AnOfferedRowGoesOnlyAfterALaterReportLeavesItOut) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdc"), device("sdd")});
  // "unseen" is deleted before the agent's list ever shows it, so it goes with no report at all.
  const std::string unseen = createPool(alice, "unseen", {"sdd"});
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/storage-pool/" + unseen).status, 202);
  ASSERT_TRUE(runWorkerUntil([&] { return !pool(unseen); })) << logs.text();
  EXPECT_TRUE(volumesOf(unseen).empty());

  const std::string id = createPool(alice, "fast", {"sda"});
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(id) == "PROCESSING"; }));
  // The pool is now in the agent's list, so it may be built even though no report names it yet.
  ASSERT_EQ(listedPools().size(), 1u);  // the agent starts building
  ASSERT_EQ(reportPools({}).status, 200) << "a report made before the deletion";
  ASSERT_EQ(as(alice, "DELETE", "/api/v1/storage-pool/" + id).status, 202);
  // The empty report came before the deletion, so it proves nothing; the pool stays DELETING.
  runWorkerFor(2s);
  ASSERT_EQ(phaseOf(id), "DELETING") << logs.text();
  // The agent built the pool after all; the report names it, and the pool still stays DELETING.
  ASSERT_EQ(reportPools({poolReport(id, "fast", "DONE")}).status, 200) << "built after all";
  runWorkerFor(1500ms);
  ASSERT_EQ(phaseOf(id), "DELETING") << logs.text();
  // A report made after the deletion leaves the pool out, so the worker may now remove it.
  ASSERT_EQ(reportPools({}).status, 200) << "removed";
  ASSERT_TRUE(runWorkerUntil([&] { return !pool(id); })) << logs.text();

  const std::string slow = createPool(alice, "slow", {"sdb", "sdc"});
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(slow) == "PROCESSING"; }));
  const auto shown = listedVolumes();
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(reportPools({poolReport(slow, "slow", "DONE")}).status, 200);
  // The volume on sdb is removed and the other is kept, whichever order the list gives.
  const auto& removed = shown[0].Spec.StableID == "sdb" ? shown[0] : shown[1];
  const auto& kept = shown[0].Spec.StableID == "sdb" ? shown[1] : shown[0];
  ASSERT_EQ(
      as(alice, "DELETE", "/api/v1/storage-pool/" + slow + "/physical-volume/" + removed.Status.ID).status,
      202);
  // No volume report has come since the removal, so both rows are still there.
  runWorkerFor(2s);
  ASSERT_EQ(volumesOf(slow).size(), 2u) << logs.text();
  ASSERT_EQ(reportVolumes({volumeReport(kept, "DONE")}).status, 200);
  ASSERT_TRUE(runWorkerUntil([&] { return volumesOf(slow).size() == 1; })) << logs.text();
  EXPECT_EQ(volumesOf(slow).at(0).ID, kept.Status.ID);
}

// Extend checks every device before it writes: a refusal on the last device adds no volume, so
// the pool's volume count and the reduce guard that reads it stay as they were.
TEST_F(StoragePoolHandlerTest, ARefusedExtendAddsNothing) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdc"), device("sdd", "used")});
  const std::string id = builtPool(alice, "fast", {"sda"});
  const std::string extend = "/api/v1/storage-pool/" + id + ":extend";
  const int64_t tasksBefore = count("SELECT count(*) FROM task");
  struct Case {
    std::vector<std::string> devices;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"sdb", "sdc", "sdd"}, 500, R"(block device \"sdd\" is not free)"},
      {{"sdb", "sdc", "nope"}, 404, R"(block device \"nope\": not found)"},
      {{"sdb", "sdc", "sdb"}, 500, R"(block device \"sdb\" is listed twice)"},
  };
  for (const auto& c : cases) {
    // quotedList turns the device names into a JSON array of strings.
    auto a = as(alice, "POST", extend, R"({"pvs":)" + quotedList(c.devices) + "}");
    EXPECT_EQ(a.body,
              errorBody(c.status, c.status == 404 ? "Not Found" : "Internal Server Error", c.message));
  }
  EXPECT_EQ(volumesOf(id).size(), 1u);
  EXPECT_EQ(phaseOf(id), "DONE");
  EXPECT_EQ(count("SELECT count(*) FROM task"), tasksBefore);
  // The pool still has one volume, so the last-PV guard refuses the reduce.
  EXPECT_EQ(as(alice, "POST", "/api/v1/storage-pool/" + id + ":reduce",
               R"({"pvId":")" + volumesOf(id).at(0).ID + R"("})")
                .body,
            errorBody(500, "Internal Server Error", "cannot remove last PV; use DELETE pool instead"));
  // Two devices are accepted together, giving three volumes.
  EXPECT_EQ(as(alice, "POST", extend, R"({"pvs":["sdb","sdc"]})").status, 202);
  EXPECT_EQ(volumesOf(id).size(), 3u);
}

// A reduce counts the volumes being removed as gone already: the pool keeps one volume that
// stays, also once the agent has reported it "DONE" again while a volume is still leaving, and a
// volume on its way out is not asked to leave twice.
TEST_F(StoragePoolHandlerTest, AReduceLeavesAVolumeThatStays) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb"), device("sdc")});
  const std::string id = builtPool(alice, "fast", {"sda", "sdb", "sdc"});
  const auto all = volumesOf(id);
  ASSERT_EQ(all.size(), 3u);
  // The report after each reduce puts the pool back in DONE, so the next reduce passes the phase
  // check and meets the volume rules instead.
  const auto reduce = [&](const store::PhysicalVolumeEntity& v) {
    auto a = as(alice, "POST", "/api/v1/storage-pool/" + id + ":reduce", R"({"pvId":")" + v.ID + R"("})");
    // The agent has not let the volume go yet, but its pool reads "DONE" again.
    EXPECT_EQ(reportPools({poolReport(id, "fast", "DONE")}).status, 200);
    return a;
  };
  const std::string lastPV = "cannot remove last PV; use DELETE pool instead";
  const std::string volumeTasks = "SELECT count(*) FROM task WHERE resource = 'PhysicalVolume'";
  const int64_t tasksBefore = count(volumeTasks);

  EXPECT_EQ(reduce(all[0]).status, 202);
  // The same volume asked again answers 409, not a second task.
  EXPECT_EQ(reduce(all[0]).body, errorBody(409, "Conflict", "physical volume is already being removed"));
  EXPECT_EQ(reduce(all[1]).status, 202) << "one volume still stays";
  // With two volumes REMOVING counted as gone, all[2] is the last one that stays.
  EXPECT_EQ(reduce(all[2]).body, errorBody(500, "Internal Server Error", lastPV));
  EXPECT_EQ(phaseOf(id), "DONE");
  std::vector<std::string> phases;
  for (const auto& v : all) phases.push_back(volumes.FindByID(Context::background(), v.ID)->Phase);
  EXPECT_EQ(phases, (std::vector<std::string>{"REMOVING", "REMOVING", "DONE"}));
  // Only the two accepted reduces queued a volume task.
  EXPECT_EQ(count(volumeTasks), tasksBefore + 2) << "refusals queue nothing";
}

// A pool's deletion and a disk's creation in it, sent together: one of them is refused, round
// after round, so no disk is ever left in a pool that goes.
TEST_F(PoolsAndDisksTest, APoolDeletionAndADiskCreationInItNeverBothSucceed) {
  const std::string alice = registerUser("alice");
  constexpr int kRounds = 12;
  std::vector<std::string> inventory;
  for (int i = 0; i < kRounds; ++i) inventory.push_back(device("sd" + std::to_string(i)));
  reportInventory(inventory);
  int poolsDeleted = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    const std::string id = builtPool(alice, "pool-" + n, {"sd" + n});
    // Deletion and disk creation run at once; exactly one must succeed each round.
    auto answers = inParallel(2, [&](int i) {
      return i == 0 ? as(alice, "DELETE", "/api/v1/storage-pool/" + id)
                    : as(alice, "POST", "/api/v1/disk", diskBody("disk-" + n, id));
    });
    const Answer &poolDeletion = answers[0], &diskCreation = answers[1];
    if (poolDeletion.status == 202) {
      ++poolsDeleted;
      EXPECT_EQ(diskCreation.body,
                errorBody(500, "Internal Server Error",
                          "pool \\\"" + id + "\\\" not in DONE phase (current: DELETING)"));
      EXPECT_EQ(count("SELECT count(*) FROM disk WHERE pool_id = ?", {id}), 0);
    } else {
      EXPECT_EQ(poolDeletion.body,
                errorBody(500, "Internal Server Error", "pool still has disks; delete them first"));
      EXPECT_EQ(diskCreation.status, 200) << diskCreation.body;
      EXPECT_EQ(phaseOf(id), "DONE");
    }
  }
  // Every round that kept its pool added one disk.
  EXPECT_EQ(count("SELECT count(*) FROM disk WHERE kind = 'Disk'"), kRounds - poolsDeleted);
}

// While a row has an unfinished task, reports queue no second one for it: that task looks at
// the row again on its own.
TEST_F(StoragePoolHandlerTest, ReportsQueueNoSecondTaskForARowThatHasOne) {
  const std::string alice = registerUser("alice");
  reportInventory({device("sda"), device("sdb")});
  const std::string id = createPool(alice, "fast", {"sda", "sdb"});
  ASSERT_TRUE(runWorkerUntil([&] { return phaseOf(id) == "PROCESSING"; }));
  const auto shown = listedVolumes();
  ASSERT_EQ(unfinishedTasks(id), 0);

  // Phases the agent reports on its own, alternating: every report changes the phase.
  for (const std::string phase : {"BUILDING", "WAITING", "BUILDING", "WAITING"}) {
    ASSERT_EQ(reportPools({poolReport(id, "fast", phase)}).status, 200);
    ASSERT_EQ(reportVolumes({volumeReport(shown[0], phase), volumeReport(shown[1], phase)}).status, 200);
  }
  EXPECT_EQ(phaseOf(id), "WAITING");
  // Still one unfinished task for the pool and one for the volume.
  EXPECT_EQ(unfinishedTasks(id), 1);
  EXPECT_EQ(unfinishedTasks(shown[0].Status.ID), 1);

  // Owned rows that vanish again and again while the task waits.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(reportPools({}).status, 200);
    ASSERT_EQ(reportPools({poolReport(id, "fast", "WAITING")}).status, 200);
  }
  EXPECT_EQ(unfinishedTasks(id), 1);
}

}  // namespace
}  // namespace zarn::api
