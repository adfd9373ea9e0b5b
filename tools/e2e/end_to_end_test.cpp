// The whole system as a newcomer runs it: the real zarn binary with both agent simulators, each
// on a temporary directory and free ports, driven over HTTP through one user's story.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"
#include "internal/testsupport/event_stream.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "tools/e2e/zarn_stack.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::HttpResponse;

using e2e::kAgentPollMs;
using e2e::kServiceToken;
using e2e::kStaleTaskSeconds;
using e2e::kWorkerPollMs;

// Bytes in a GiB; the pool's two 20 GiB devices make 40 * GiB.
constexpr int64_t GiB = int64_t(1) << 30;
constexpr auto kRoadStep = 20s;  // the longest any one step of the road may take

// The flat records the story reads besides the domain's own.
struct Allocated {
  // The fields of /api/v1/resources/allocated that the story checks.
  int64_t ActiveVMs = 0, TotalVMs = 0, AllocatedCpuCores = 0, AllocatedMemoryMb = 0;
};
// Binds each JSON key to its member, for the read done in decode.
constexpr auto kAllocatedFields =
    json::fields("Allocated", json::member("activeVMs", &Allocated::ActiveVMs),
                 json::member("totalVMs", &Allocated::TotalVMs),
                 json::member("allocatedCpuCores", &Allocated::AllocatedCpuCores),
                 json::member("allocatedMemoryMb", &Allocated::AllocatedMemoryMb));
Status decode(const json::Value& value, Allocated& a) { return kAllocatedFields.read(value, a); }

struct MemoryFigures {
  int64_t TotalMemoryMb = 0, AvailableMemoryMb = 0;
};
constexpr auto kMemoryFields =
    json::fields("MemoryFigures", json::member("totalMemoryMb", &MemoryFigures::TotalMemoryMb),
                 json::member("availableMemoryMb", &MemoryFigures::AvailableMemoryMb));
Status decode(const json::Value& value, MemoryFigures& m) { return kMemoryFields.read(value, m); }

struct JournalEntry {
  std::string Kind, Summary;
};
constexpr auto kJournalFields = json::fields("JournalEntry", json::member("kind", &JournalEntry::Kind),
                                             json::member("summary", &JournalEntry::Summary));
Status decode(const json::Value& value, JournalEntry& e) { return kJournalFields.read(value, e); }

// A body that does not decode records a test failure with the status and body. The
// value-initialized record is still returned, so the story goes on and later checks see zeros or
// empty ids.
template <typename Record>
Record decoded(const HttpResponse& response) {
  Record record{};
  EXPECT_TRUE(json::decodeBody(response.body, record)) << response.status << " " << response.body;
  return record;
}

// A change as the story reads it off the stream: the record's id and its phase (a journal
// entry's kind), or "gone" once it was deleted.
struct SeenChange {
  int64_t seq = 0;
  std::string kind, id, state;
};

// Reads one stream event: seq comes from the event id and kind from the event name. A journal
// entry gives its id and kind through the first pattern. Any other record gives its status id and
// the first phase after it through the second pattern. If the data starts with the deleted op, the
// state becomes gone and the id found is kept.
SeenChange seen(const testsupport::ServerEvent& event) {
  static const std::regex deleted(R"re(^\{"op":"deleted")re");
  static const std::regex entry(R"re("record":\{"id":"([^"]+)","kind":"([^"]+)")re");
  static const std::regex record(R"re("status":\{"id":"([^"]+)".*?"phase":"([^"]+)")re");
  // stoll throws on an id that is not a number, which fails the test.
  SeenChange change{.seq = std::stoll(event.id), .kind = event.event, .id = "", .state = ""};
  std::smatch m;
  if (std::regex_search(event.data, m, entry) || std::regex_search(event.data, m, record)) {
    change.id = m[1];
    change.state = m[2];
  }
  if (std::regex_search(event.data, deleted)) change.state = "gone";
  return change;
}

// Each record's states in the order the stream showed them, a state that repeats shown once.
std::map<std::string, std::vector<std::string>> statesByRecord(const std::vector<SeenChange>& changes) {
  std::map<std::string, std::vector<std::string>> states;
  for (const auto& c : changes) {
    // All journal entries share one key, so their kinds form one ordered list; every other record
    // is keyed by its id.
    auto& mine = states[c.kind == "journal" ? "journal" : c.id];
    // Only back-to-back repeats collapse: CREATED, CREATED, PROCESSING, CREATED gives CREATED,
    // PROCESSING, CREATED.
    if (mine.empty() || mine.back() != c.state) mine.push_back(c.state);
  }
  return states;
}

// What the story builds, by id.
struct Road {
  std::string poolID, diskID, vmID, attachmentID;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The story needs a user session, so registration happens before each test.
    ASSERT_TRUE(stack.start());
    auto registered = call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"secret1"})");
    ASSERT_EQ(registered.status, 200) << registered.body;
    // Nine characters skip the quoted key and its opening quote; the next 64 are the token.
    token = registered.body.substr(registered.body.find("\"token\":\"") + 9, 64);
  }

  // A story that went wrong shows every process's log.
  void TearDown() override {
    // Only a failing test prints the logs of every process in the stack.
    if (HasFailure()) std::cout << stack.logs();
  }

  HttpResponse call(const std::string& method, const std::string& path, const std::string& body = {}) {
    std::vector<std::string> headers{"Content-Type: application/json"};
    // The agents' routes take the service token, the rest the user's session.
    headers.push_back(path.ends_with("/all") || path.ends_with("/_inventory")
                          ? std::string("X-Service-Token: ") + kServiceToken
                          : "Authorization: Bearer " + token);
    testsupport::TestClient client(stack.port());
    // A failed round trip becomes a default-constructed response.
    return client.roundTrip(testsupport::httpRequest(method, path, headers, body)).value_or(HttpResponse{});
  }

  // Headers are taken by value so a caller's Last-Event-ID goes out next to the bearer token.
  std::unique_ptr<testsupport::EventStreamClient> follow(std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + token);
    auto stream = std::make_unique<testsupport::EventStreamClient>(stack.port(), "/api/v1/changes", headers);
    // On refusal the message shows the answer's body, or no answer when none arrived.
    EXPECT_TRUE(stream->streaming()) << (stream->head() ? stream->head()->body : "no answer");
    return stream;
  }

  template <typename Record>
  Record get(const std::string& path) {
    return decoded<Record>(call("GET", path));
  }

  // Waits until the record at `path` shows `phase`; false with the last answer logged otherwise.
  template <typename Record>
  bool reaches(const std::string& path, const std::string& phase) {
    // Kept outside the lambda so the failure message shows the final answer.
    HttpResponse last;
    bool done = eventually(
        [&] {
          last = call("GET", path);
          Record record{};
          return last.status == 200 && json::decodeBody(last.body, record) && record.Status.Phase == phase;
        },
        kRoadStep);
    // ADD_FAILURE is not fatal; callers ASSERT on the returned flag to stop the test.
    if (!done) ADD_FAILURE() << path << " never reached " << phase << ": " << last.body;
    return done;
  }

  // True once the path answers 404 within kRoadStep.
  bool gone(const std::string& path) {
    return eventually([&] { return call("GET", path).status == 404; }, kRoadStep);
  }

  std::vector<std::string> journalKinds() {
    std::vector<std::string> kinds;
    // Newest first, as the expected lists show: the first create ends up last.
    for (const auto& entry : get<std::vector<JournalEntry>>("/api/v1/events")) kinds.push_back(entry.Kind);
    return kinds;
  }

  // Devices reported by the agent, by stable id, as "state" or "state pool".
  std::map<std::string, std::string> deviceStates() {
    std::map<std::string, std::string> states;
    for (const auto& device : get<std::vector<domain::BlockDevice>>("/api/v1/block-device"))
      states[device.StableID] = device.State + (device.CurrentPoolID ? " " + *device.CurrentPoolID : "");
    return states;
  }

  // The pool "fast" on the agent's first two 20 GiB devices, once it is "DONE".
  void buildPool(Road& road) {
    // The storage agent reports four devices, and until it has, the inventory is not complete.
    ASSERT_TRUE(eventually([&] { return deviceStates().size() == 4; }, kRoadStep));
    EXPECT_EQ(
        deviceStates(),
        (std::map<std::string, std::string>{
            {"sim-disk-1", "free"}, {"sim-disk-2", "free"}, {"sim-disk-3", "free"}, {"sim-disk-4", "free"}}));
    auto created =
        call("POST", "/api/v1/storage-pool", R"({"name":"fast","initialPvs":["sim-disk-1","sim-disk-2"]})");
    // Pool creation answers 201, where disk and VM creation answer 200.
    ASSERT_EQ(created.status, 201) << created.body;
    road.poolID = decoded<domain::StoragePool>(created).Status.ID;
    ASSERT_TRUE(reaches<domain::StoragePool>("/api/v1/storage-pool/" + road.poolID, "DONE"));
    const auto pool = get<domain::StoragePool>("/api/v1/storage-pool/" + road.poolID);
    EXPECT_EQ(pool.Spec.VgName, "quarn-fast");
    // Two 20 GiB devices give 40 GiB, all of it free before any disk exists.
    EXPECT_EQ(pool.Status.SizeBytes, 40 * GiB);
    EXPECT_EQ(pool.Status.FreeBytes, 40 * GiB);
    // Device states may trail the pool's DONE, so they are polled.
    ASSERT_TRUE(
        eventually([&] { return deviceStates()["sim-disk-1"] == "in-pool " + road.poolID; }, kRoadStep));
    EXPECT_EQ(deviceStates()["sim-disk-2"], "in-pool " + road.poolID);
    EXPECT_EQ(deviceStates()["sim-disk-3"], "free");
    // One physical volume per initial device, both DONE.
    ASSERT_TRUE(eventually(
        [&] {
          auto volumes = get<std::vector<domain::PhysicalVolume>>("/api/v1/storage-pool/" + road.poolID +
                                                                  "/physical-volume");
          return volumes.size() == 2 && volumes[0].Status.Phase == "DONE" &&
                 volumes[1].Status.Phase == "DONE";
        },
        kRoadStep));
  }

  // A 5 GiB disk in the pool and a VM, both "DONE".
  void createDiskAndVM(Road& road) {
    // A 5 GiB disk named data in the new pool; its device path joins the pool's volume group and
    // the disk name.
    auto disk = call("POST", "/api/v1/disk",
                     R"({"spec":{"name":"data","sizeGb":5,"poolId":")" + road.poolID + "\"}}");
    ASSERT_EQ(disk.status, 200) << disk.body;
    road.diskID = decoded<domain::Disk>(disk).Status.ID;
    // Half a core is counted as none, so the host's 80 % line leaves room on a two-core machine.
    auto vm = call(
        "POST", "/api/v1/vm",
        R"({"spec":{"name":"web-1","memoryMb":256,"cpuCores":1,"cpuPercent":50,"login":"root","password":"pw"}})");
    ASSERT_EQ(vm.status, 200) << vm.body;
    road.vmID = decoded<domain::VM>(vm).Status.ID;

    ASSERT_TRUE(reaches<domain::Disk>("/api/v1/disk/" + road.diskID, "DONE"));
    EXPECT_EQ(get<domain::Disk>("/api/v1/disk/" + road.diskID).Status.DevicePath,
              "/dev/quarn-fast/disk-data");
    ASSERT_TRUE(reaches<domain::VM>("/api/v1/vm/" + road.vmID, "DONE"));
    EXPECT_TRUE(get<domain::VM>("/api/v1/vm/" + road.vmID).Status.Port);
    // 40 GiB less the 5 GiB disk leaves 35 GiB once the pool's figures catch up.
    EXPECT_TRUE(eventually(
        [&] {
          return get<domain::StoragePool>("/api/v1/storage-pool/" + road.poolID).Status.FreeBytes == 35 * GiB;
        },
        kRoadStep));
  }

  HttpResponse attach(Road& road) {
    auto attached = call("POST", "/api/v1/attachment",
                         R"({"spec":{"vmId":")" + road.vmID + R"(","diskId":")" + road.diskID + "\"}}");
    EXPECT_EQ(attached.status, 200) << attached.body;
    // Left empty when the body does not decode.
    road.attachmentID = decoded<domain::Attachment>(attached).Status.ID;
    return attached;
  }

  // Detach, and delete the VM, the disk and the pool at once, as a user tidying up would.
  void askToTearDown(const Road& road) {
    ASSERT_EQ(call("DELETE", "/api/v1/attachment/" + road.attachmentID).status, 200);
    ASSERT_EQ(call("DELETE", "/api/v1/vm/" + road.vmID).status, 200);
    ASSERT_EQ(call("DELETE", "/api/v1/disk/" + road.diskID).status, 200);
    // The pool answers 202, accepted and finished later, where the other deletions answer 200.
    ASSERT_EQ(call("DELETE", "/api/v1/storage-pool/" + road.poolID).status, 202);
  }
  // Every row is gone, the agents' views included, and every device is free again.
  void waitUntilAllGone(const Road& road) {
    EXPECT_TRUE(gone("/api/v1/attachment/" + road.attachmentID));
    EXPECT_TRUE(gone("/api/v1/vm/" + road.vmID));
    EXPECT_TRUE(gone("/api/v1/disk/" + road.diskID));
    EXPECT_TRUE(gone("/api/v1/storage-pool/" + road.poolID));
    // The agents' lists are included, so their views must empty too.
    for (const char* list :
         {"/api/v1/vm", "/api/v1/disk", "/api/v1/attachment", "/api/v1/storage-pool",
          "/api/v1/vm/compute/all", "/api/v1/attachment/compute/all", "/api/v1/disk/bs/all",
          "/api/v1/storage-pool/bs/all", "/api/v1/physical-volume/bs/all"}) {
      std::string body;
      // An empty list is exactly [] followed by a newline; the last body is kept for the message.
      EXPECT_TRUE(eventually([&] { return (body = call("GET", list).body) == "[]\n"; }, kRoadStep))
          << list << " still lists " << body;
    }
    // A device freed from the deleted pool must become free again too.
    EXPECT_TRUE(eventually(
        [&] {
          for (const auto& [id, state] : deviceStates()) {
            if (state != "free") return false;
          }
          return true;
        },
        kRoadStep));
  }

  e2e::ZarnStack stack;
  std::string token;
};

// Prints how long a story took, with the timings it ran under.
class Stopwatch {
 public:
  explicit Stopwatch(std::string story) : story_(std::move(story)) {}
  // Runs when the test body ends, ASSERT exits included, so even a failed story prints its time.
  ~Stopwatch() {
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::cout << story_ << " took " << took << " s (worker pollIntervalMs=" << kWorkerPollMs
              << " staleTaskSeconds=" << kStaleTaskSeconds << ", agents " << kAgentPollMs << ")\n";
  }

 private:
  std::string story_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TEST_F(EndToEndTest, EveryResourceWalksItsWholeRoad) {
  Stopwatch watch("the whole road");
  Road road;
  buildPool(road);
  createDiskAndVM(road);
  attach(road);
  ASSERT_TRUE(reaches<domain::Attachment>("/api/v1/attachment/" + road.attachmentID, "DONE"));

  // One VM, active, holding its 256 MB; its share of a core adds nothing to AllocatedCpuCores.
  const auto allocated = get<Allocated>("/api/v1/resources/allocated");
  EXPECT_EQ(allocated.TotalVMs, 1);
  EXPECT_EQ(allocated.ActiveVMs, 1);
  EXPECT_EQ(allocated.AllocatedCpuCores, 0);
  EXPECT_EQ(allocated.AllocatedMemoryMb, 256);
  const auto total = get<MemoryFigures>("/api/v1/resources/system").TotalMemoryMb;
  // Available memory is 80 % of the total, truncated, less the VM's 256 MB: a total of 8000 gives
  // 6400 - 256 = 6144.
  EXPECT_EQ(get<MemoryFigures>("/api/v1/resources/available").AvailableMemoryMb,
            static_cast<int64_t>(double(total) * 0.8) - 256);
  const auto journal = get<std::vector<JournalEntry>>("/api/v1/events");
  // One journal entry per create.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journalKinds(),
            (std::vector<std::string>{"disk.attach", "vm.create", "disk.create", "storage-pool.create"}));
  // The oldest entry, the pool's creation, comes last.
  EXPECT_EQ(journal[3].Summary, "Создан пул fast");

  askToTearDown(road);
  waitUntilAllGone(road);
  // The four deletions join at the front, newest first, with the detach as the oldest of them.
  EXPECT_EQ(journalKinds(),
            (std::vector<std::string>{"storage-pool.delete", "disk.delete", "vm.delete", "disk.detach",
                                      "disk.attach", "vm.create", "disk.create", "storage-pool.create"}));
  stack.stopEverything();
}

// zarn stops in the middle of the road while the agents run on; after its restart nothing is
// lost and the road goes on to its end.
TEST_F(EndToEndTest, TheRoadContinuesAcrossARestartOfZarn) {
  Stopwatch watch("the road across a restart");
  Road road;
  buildPool(road);
  createDiskAndVM(road);
  // Taken before the restart so the port can be compared after it.
  const auto vmBefore = get<domain::VM>("/api/v1/vm/" + road.vmID);
  const auto attachedBefore = decoded<domain::Attachment>(attach(road));

  stack.stopZarn();
  // The compute agent keeps polling while zarn is down and logs its failed steps.
  EXPECT_TRUE(stack.compute().waitFor("level=WARN msg=\"poll step failed\"")) << stack.compute().output();
  ASSERT_TRUE(stack.startZarn());
  // The storage agent's recovery shows it has reached the new zarn before the checks begin.
  EXPECT_TRUE(stack.storage().waitFor("msg=\"poll step recovered\" step=storage"))
      << stack.storage().output();

  const auto vmAfter = get<domain::VM>("/api/v1/vm/" + road.vmID);
  EXPECT_EQ(vmAfter.Status.Phase, "DONE");
  // Same port: the compute agent kept the VM in memory across zarn's restart.
  EXPECT_EQ(vmAfter.Status.Port, vmBefore.Status.Port);
  const auto disk = get<domain::Disk>("/api/v1/disk/" + road.diskID);
  EXPECT_EQ(disk.Status.Phase, "DONE");
  EXPECT_EQ(disk.Status.DevicePath, "/dev/quarn-fast/disk-data");
  const auto pool = get<domain::StoragePool>("/api/v1/storage-pool/" + road.poolID);
  EXPECT_EQ(pool.Status.Phase, "DONE");
  EXPECT_EQ(pool.Status.FreeBytes, 35 * GiB);
  // An equal CreatedAt shows the attachment row survived and was not made again.
  EXPECT_EQ(get<domain::Attachment>("/api/v1/attachment/" + road.attachmentID).Status.CreatedAt,
            attachedBefore.Status.CreatedAt);
  // The restart neither adds nor loses journal entries.
  EXPECT_EQ(journalKinds(),
            (std::vector<std::string>{"disk.attach", "vm.create", "disk.create", "storage-pool.create"}));

  ASSERT_TRUE(reaches<domain::Attachment>("/api/v1/attachment/" + road.attachmentID, "DONE"));
  askToTearDown(road);
  // Stopping zarn right after the deletions are asked makes them finish after the restart.
  stack.stopZarn();
  ASSERT_TRUE(stack.startZarn());
  waitUntilAllGone(road);
  stack.stopEverything();
}

// A client follows the road on the change stream, leaves, and while it is away zarn is killed
// in the middle of the teardown and started again; the client comes back with the id of the last
// change it got and is sent every change it missed, once each.
TEST_F(EndToEndTest, AStreamFollowsTheRoadAndResumesAcrossACrashWithNothingMissedOrTwice) {
  Stopwatch watch("the road on the change stream");
  // Opened before anything exists, so every change in the story is seen.
  auto stream = follow();
  Road road;
  buildPool(road);
  createDiskAndVM(road);
  attach(road);
  ASSERT_TRUE(reaches<domain::Attachment>("/api/v1/attachment/" + road.attachmentID, "DONE"));
  std::vector<SeenChange> before;
  // Reads until the attachment's DONE, or until kRoadStep passes without an event.
  while (auto event = stream->next(kRoadStep)) {
    before.push_back(seen(*event));
    if (before.back().id == road.attachmentID && before.back().state == "DONE") break;
  }
  using States = std::vector<std::string>;
  // Each resource is made CREATED, then PROCESSING, then DONE.
  const States built = {"CREATED", "PROCESSING", "DONE"};
  auto shown = statesByRecord(before);
  for (const auto& id : {road.poolID, road.diskID, road.vmID, road.attachmentID}) EXPECT_EQ(shown[id], built) << id;
  // Journal kinds in the order made, oldest first on the stream.
  EXPECT_EQ(shown["journal"], (States{"storage-pool.create", "disk.create", "vm.create", "disk.attach"}));
  std::set<std::string> volumes;
  for (const auto& c : before) {
    if (c.kind == "physical-volume") volumes.insert(c.id);
  }
  EXPECT_EQ(volumes.size(), 2u);
  // Physical volumes go straight from CREATED to DONE.
  for (const auto& id : volumes) EXPECT_EQ(shown[id], (States{"CREATED", "DONE"})) << "volume " << id;
  // Sequence numbers rise strictly in the order sent.
  for (std::size_t i = 1; i < before.size(); ++i) EXPECT_GT(before[i].seq, before[i - 1].seq) << "in order";
  ASSERT_FALSE(before.empty());
  const int64_t lastSeen = before.back().seq;
  // Dropping the client leaves the stream before the teardown begins.
  stream.reset();

  askToTearDown(road);
  stack.killZarn();
  ASSERT_TRUE(stack.startZarn());
  waitUntilAllGone(road);
  // Last-Event-ID asks for every change after the last one seen.
  auto resumed = follow({"Last-Event-ID: " + std::to_string(lastSeen)});
  std::vector<SeenChange> after;
  std::set<std::string> gone;
  // Reads until the four resources and each volume have been seen gone, or until an event fails to
  // come in time.
  while (gone.size() < 4 + volumes.size()) {
    auto event = resumed->next(kRoadStep);
    if (!event) break;
    after.push_back(seen(*event));
    if (after.back().state == "gone") gone.insert(after.back().id);
  }
  auto missed = statesByRecord(after);
  for (const auto& id : {road.poolID, road.diskID, road.vmID, road.attachmentID}) {
    EXPECT_EQ(missed[id].size(), 2u) << id << ": its deletion asked for, then done";
    EXPECT_EQ(missed[id].back(), "gone") << id;
  }
  for (const auto& id : volumes) EXPECT_EQ(missed[id].back(), "gone") << "volume " << id;
  // The teardown's journal entries, in the order they were made.
  EXPECT_EQ(missed["journal"], (States{"disk.detach", "vm.delete", "disk.delete", "storage-pool.delete"}));
  ASSERT_FALSE(after.empty());
  // The first resumed change follows the last one seen directly, and each next one follows by one,
  // so nothing was missed or sent twice.
  EXPECT_EQ(after.front().seq, lastSeen + 1);
  for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i].seq, after[i - 1].seq + 1) << "a gap or a repeat";
  stack.stopEverything();
}

}  // namespace
}  // namespace zarn
