/*
 * Runs the built zarn binary as a child process through the ProcessTest fixture and judges it only
 * from outside: its log messages and their order, its exit status, its HTTP answers and its
 * metrics scrape. Each test writes config.yaml into the fixture's directory, starts the process,
 * waits for the "zarn ready" line and, since that line comes before the server listens, for the
 * port too. It then drives the process over HTTP, with a bearer token for user routes and the
 * X-Service-Token header for agent routes, and ends it with a signal. Some tests also write rows
 * straight into the process's dqlite node at raftAddr(). withoutWorker and firstStartLines build
 * the expected message lists, request gives every call its own connection, and playUserRound is
 * the session that the metrics and request-log tests share.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cmd/zarn/process_test_fixture.h"
#include "internal/core/strings.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/testsupport/event_stream.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "internal/testsupport/samples.h"
#include "internal/testsupport/test_node.h"

namespace zarn {
namespace {

using testsupport::eventually;
using testsupport::Process;

// The worker's own lines interleave with the main thread's.
std::vector<std::string> withoutWorker(std::vector<std::string> msgs) {
  // Dropping by prefix removes every worker message, e.g. "task worker started" and "task worker
  // stopping", whose place among the main thread's lines varies from run to run; the SIGTERM test
  // checks those two separately in the full list.
  std::erase_if(msgs, [](const std::string& m) { return m.starts_with("task worker"); });
  return msgs;
}

// The lines of a first start: `before`, one "applied migration" per migration file, then `after`.
std::vector<std::string> firstStartLines(std::vector<std::string> before,
                                         const std::vector<std::string>& after) {
  // Only names ending in ".up.sql" count, so down files add no lines; iteration order does not
  // matter because every added entry is the same string. A directory with two up and two down
  // files adds two lines.
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::sourceDir() + "/migrations")) {
    if (entry.path().filename().string().ends_with(".up.sql")) before.push_back("applied migration");
  }
  // The migrations come between the start-up lines and the rest because main runs them after the
  // config and the node, and before the services log anything.
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

TEST_F(ProcessTest, StartsLogsInOrderAndStopsOnSigterm) {
  // The misspelt top-level key is there to draw exactly one "unknown configuration key ignored"
  // warning, which main logs right after loading the config, hence second in the expected list.
  // The auth section sets both the service token and the admin, so neither warning appears.
  writeConfig("adress: 0.0.0.0\n" + validConfig() +
              "auth:\n  serviceToken: s3cret\n  bootstrapAdmin:\n    login: admin\n    password: pa55word\n");
  auto zarn = start();
  // Waiting for the ready line means the whole start-up has been logged before the stop, so the
  // expected list is complete.
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  zarn->signal(SIGTERM);
  ASSERT_EQ(zarn->wait(), 0) << zarn->output();
  // A clean stop logs no error, not even for a claim the stop cut short.
  EXPECT_EQ(withoutWorker(zarn->messages()),
            firstStartLines({"zarn starting", "unknown configuration key ignored"},
                            {"zarn ready", "zarn shutting down (signal)", "zarn stopped"}))
      << zarn->output();
  // messages() holds only the msg text, so the level and the key attribute are checked in the raw
  // output.
  EXPECT_NE(zarn->output().find("level=WARN msg=\"unknown configuration key ignored\" key=adress"),
            std::string::npos);
  // The worker runs beside the main thread and is awaited before "zarn stopped".
  auto msgs = zarn->messages();
  // If "task worker stopping" were missing, stopping would be the end iterator, which compares
  // greater than the found "zarn stopped", and the EXPECT_LT below would fail.
  auto stopping = std::find(msgs.begin(), msgs.end(), "task worker stopping");
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "task worker started"), 1) << zarn->output();
  EXPECT_LT(stopping, std::find(msgs.begin(), msgs.end(), "zarn stopped")) << zarn->output();
  // main logs the runtime as "gcc-" followed by the compiler's version string, so only the prefix
  // is fixed.
  EXPECT_NE(zarn->output().find(" level=INFO msg=\"zarn starting\" runtime=gcc-"), std::string::npos);
  // The ready line logs the worker's poll interval in milliseconds and its stale-task seconds, 200
  // and 30 with this config.
  EXPECT_NE(zarn->output().find(" poll=200 stale=30"), std::string::npos);

  // A second start reuses the address and keeps the data: nothing is migrated again. Without
  // the auth settings and the console's files it warns about each.
  const std::string addr = raftAddr();
  // validConfig() alone has no auth section, which yields the two auth warnings in the order main
  // checks them: the admin, then the token.
  writeConfig(validConfig());
  // The console directory does not exist, so loading fails on its first file and the warning
  // carries that path and the open error.
  consolePath = dir.path() + "/no-console";
  auto again = start();
  ASSERT_TRUE(again->waitFor("msg=\"zarn ready\"")) << again->output();
  // SIGINT stops the process just as SIGTERM does: the same "shutting down (signal)" line, then
  // exit status 0.
  again->signal(SIGINT);
  ASSERT_EQ(again->wait(), 0) << again->output();
  EXPECT_EQ(
      withoutWorker(again->messages()),
      (std::vector<std::string>{
          "zarn starting", "bootstrap admin not configured \u2014 no admin will be created automatically",
          "auth.serviceToken is empty \u2014 compute/blockstorage polling endpoints will reject all callers",
          "web console not served: its files are missing", "zarn ready", "zarn shutting down (signal)",
          "zarn stopped"}));
  EXPECT_NE(again->output().find("level=WARN msg=\"bootstrap admin not configured"), std::string::npos);
  EXPECT_NE(again->output().find("level=WARN msg=\"web console not served: its files are missing\" dir=" +
                                 consolePath + " err=\"open " + consolePath + "/index.html: "),
            std::string::npos)
      << again->output();
  EXPECT_EQ(raftAddr(), addr);
}

// Users register, read "me" and log out over HTTP against the running binary; a request in
// flight when the stop signal comes is still answered, and change streams, read or not, end
// without holding the stop up.
TEST_F(ProcessTest, ServesTheAccountEndpointsAndFinishesRequestsInFlight) {
  const uint16_t port = freePort();
  writeConfig(validConfig(port));
  auto zarn = start();
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  // main logs "zarn ready" before the server thread starts serving, so the port must be awaited on
  // its own.
  ASSERT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));

  testsupport::TestClient client(port);
  auto registered = client.roundTrip(testsupport::httpRequest("POST", "/api/v1/auth/register",
                                                              {"Content-Type: application/json"},
                                                              R"({"login":"carol","password":"secret1"})"));
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 200) << registered->body;
  // The 9 skips the characters of "token":" and the 64 is the token's length (64 hex digits, as
  // another test's pattern requires).
  const std::string token = registered->body.substr(registered->body.find("\"token\":\"") + 9, 64);
  auto me = client.roundTrip(
      testsupport::httpRequest("GET", "/api/v1/auth/me", {"Authorization: Bearer " + token}));
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_NE(me->body.find("\"login\":\"carol\""), std::string::npos) << me->body;

  const std::string bearer = "Authorization: Bearer " + token;
  // One change stream is read while it runs and one is requested but never read; both must end
  // without holding up the stop.
  testsupport::EventStreamClient following(port, "/api/v1/changes", {bearer});
  ASSERT_TRUE(following.streaming());
  testsupport::TestClient neverReads(port, 4096);
  ASSERT_TRUE(neverReads.send(testsupport::httpRequest("GET", "/api/v1/changes", {bearer})));

  // Half a request is on the wire when the signal comes; the rest follows once shutdown began.
  const std::string body = R"({"login":"carol","password":"secret1"})";
  std::string request = testsupport::httpRequest("POST", "/api/v1/auth/login", {}, body);
  testsupport::TestClient inFlight(port);
  // The last 10 characters of the request are the tail of the JSON body, so the header has fully
  // arrived and the server is waiting for body bytes, not for the header deadline.
  ASSERT_TRUE(inFlight.send(request.substr(0, request.size() - 10)));
  // Nothing tells from outside when the server has read those bytes; give it a moment, or the
  // signal could find the connection still idle (and idle connections are closed at once).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  zarn->signal(SIGTERM);
  // The rest is sent only after the shutdown line, so it truly arrives while shutdown is under
  // way.
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn shutting down (signal)\"")) << zarn->output();
  ASSERT_TRUE(inFlight.send(request.substr(request.size() - 10)));
  // A 200 here means the login was finished and answered, not cut off by the shutdown.
  auto answered = inFlight.readResponse();
  ASSERT_TRUE(answered) << zarn->output();
  EXPECT_EQ(answered->status, 200);
  EXPECT_TRUE(following.waitEnded(std::chrono::seconds(10)));
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
  // The shutdown stayed inside its ten-second budget even with an unread stream open.
  EXPECT_EQ(zarn->output().find("http shutdown failed"), std::string::npos) << zarn->output();
}

// One request on a connection of its own.
std::optional<testsupport::HttpResponse> request(uint16_t port, std::string_view method,
                                                 std::string_view target,
                                                 const std::vector<std::string>& headers,
                                                 std::string_view body = {}) {
  // A fresh TestClient for each call, so no connection state carries over between requests.
  testsupport::TestClient client(port);
  return client.roundTrip(testsupport::httpRequest(method, target, headers, body));
}

// A disk's whole life against the running binary, the block-storage agent's routes driven as the
// agent drives them. The finished pool is written into the process's node from outside.
TEST_F(ProcessTest, ADiskLivesItsWholeLifeOverHTTP) {
  const uint16_t port = freePort();
  auto zarn = startServing(port, "auth:\n  serviceToken: s3cret\n");
  {
    // The address text is trimmed before use. The block confines this outside handle to the pool's
    // write.
    auto db = store::dqlite::DB::create(std::string(trimSpace(raftAddr())), store::dqlite::kDatabaseName);
    store::StoragePoolEntity pool{.ID = "pool-1",
                                  .Name = "pool",
                                  .Type = "lvm",
                                  .VgName = "vg0",
                                  .Phase = "DONE",
                                  .CreatedAt = now(),
                                  .UpdatedAt = now()};
    // The pool is stored already "DONE", so the disk created below can name pool-1 at once.
    ASSERT_TRUE(store::StoragePoolRepo(db).Save(Context::background(), pool));
  }

  auto registered =
      request(port, "POST", "/api/v1/auth/register", {}, R"({"login":"carol","password":"secret1"})");
  ASSERT_TRUE(registered && registered->status == 200);
  const std::vector<std::string> user{"Authorization: Bearer " +
                                      registered->body.substr(registered->body.find("\"token\":\"") + 9, 64)};
  const std::vector<std::string> agent{"X-Service-Token: s3cret"};
  auto created =
      request(port, "POST", "/api/v1/disk", user, R"({"spec":{"name":"data","sizeGb":5,"poolId":"pool-1"}})");
  ASSERT_TRUE(created && created->status == 200) << (created ? created->body : zarn->output());
  // The 6 skips the characters of "id":" and 36 is the id's length.
  const std::string id = created->body.substr(created->body.find("\"id\":\"") + 6, 36);
  // A request that got no answer counts as "not shown", so eventually() keeps polling.
  auto shows = [&](const std::vector<std::string>& headers, const std::string& target,
                   const std::string& text) {
    auto a = request(port, "GET", target, headers);
    return a && a->body.find(text) != std::string::npos;
  };

  // The worker creates the disk's twin on its own schedule; it shows in the agent's list with the
  // user disk's id as its owner.
  ASSERT_TRUE(eventually([&] { return shows(agent, "/api/v1/disk/bs/all", R"("ownerId":")" + id); }))
      << zarn->output();
  // The report finds the twin by spec name only and gives it the finished status, size and device
  // path.
  const std::string done =
      R"([{"spec":{"name":"data"},"status":{"phase":"DONE","sizeGb":5,"devicePath":"/dev/vg0/disk-data"}}])";
  auto report = request(port, "PUT", "/api/v1/disk/bs/all", agent, done);
  ASSERT_TRUE(report && report->status == 200);
  const std::string finished = R"("phase":"DONE","devicePath":"/dev/vg0/disk-data")";
  // The user's disk shows the phase and device path that the agent reported for its twin.
  ASSERT_TRUE(eventually([&] { return shows(user, "/api/v1/disk/" + id, finished); })) << zarn->output();

  auto deleted = request(port, "DELETE", "/api/v1/disk/" + id, user);
  ASSERT_TRUE(deleted && deleted->status == 200);
  ASSERT_TRUE(eventually([&] { return shows(agent, "/api/v1/disk/bs/all", R"("phase":"DELETING")"); }))
      << zarn->output();
  // An empty report says the agent no longer has the disk. The assertion only checks that an
  // answer came, not its status.
  ASSERT_TRUE(request(port, "PUT", "/api/v1/disk/bs/all", agent, "[]"));
  EXPECT_TRUE(eventually([&] { return request(port, "GET", "/api/v1/disk/" + id, user)->status == 404; }))
      << zarn->output();
  // Once the user's disk is gone its twin is gone too, and the agent's list is an empty JSON
  // array.
  EXPECT_EQ(request(port, "GET", "/api/v1/disk/bs/all", agent)->body, "[]\n");

  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
}

// A client that never finishes its request header is cut off after ten seconds.
TEST_F(ProcessTest, CutsOffSlowRequestHeaders) {
  const uint16_t port = freePort();
  writeConfig(validConfig(port));
  auto zarn = start();
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  ASSERT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));
  testsupport::TestClient slow(port);
  auto t0 = std::chrono::steady_clock::now();
  // The header lacks its closing blank line, so the server never sees a complete header.
  ASSERT_TRUE(slow.send("GET /healthz HTTP/1.1\r\nHost: zarn\r\n"));
  ASSERT_TRUE(slow.waitClosed(std::chrono::seconds(20)));
  auto waited = std::chrono::steady_clock::now() - t0;
  // The connection is accepted when `slow` connects, before t0, so a deadline counted from the
  // accept can end a little short of ten measured seconds; hence 9.5 s as the lower bound.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
  EXPECT_LT(waited, std::chrono::seconds(15));
  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0);
}

// The server's failure starts the ordinary shutdown, and the exit status tells a supervisor.
TEST_F(ProcessTest, TakenPortShutsDownAndExitsWithStatusOne) {
  // Binding loopback with the port left at zero makes the kernel pick a free port; getsockname
  // then reads it back for the config.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  writeConfig(validConfig(ntohs(sa.sin_port)));
  auto zarn = start();
  // The listener stays open until the process has exited, so zarn's own listen must fail.
  EXPECT_EQ(zarn->wait(), 1) << zarn->output();
  close(fd);
  // "zarn ready" comes before serving begins. The failure replaces the signal line, and the
  // ordinary shutdown still ends with "zarn stopped".
  EXPECT_EQ(withoutWorker(zarn->messages()),
            firstStartLines({"zarn starting"},
                            {"bootstrap admin not configured \u2014 no admin will be created automatically",
                             "auth.serviceToken is empty \u2014 compute/blockstorage polling endpoints will "
                             "reject all callers",
                             "zarn ready", "http server failed", "zarn stopped"}))
      << zarn->output();
  // The error names the listen on the loopback address; the port number varies.
  EXPECT_NE(zarn->output().find("level=ERROR msg=\"http server failed\" err=\"listen tcp 127.0.0.1:"),
            std::string::npos);
}

TEST_F(ProcessTest, StartupFailuresExitWithStatusOne) {
  struct Case {
    std::string config;
    std::string migrations;
    std::string line;
  };
  // The cases are a missing data directory, no config file at all, a migrations path that does not
  // exist, an invalid admin login, and an invalid log level. Each one fails at a different step of
  // main's start-up.
  const Case cases[] = {
      {"server:\n  port: 8080\n", "",
       "level=ERROR msg=\"config load failed\" err=\"dqlite.dataDir must be set\""},
      {"", "", "msg=\"config load failed\" err=\"read config: "},
      {validConfig(), "nope", "msg=\"migrations failed\" err=\"read migrations dir: "},
      {validConfig() + "auth:\n  bootstrapAdmin:\n    login: a\n    password: pa55word\n", "",
       "level=ERROR msg=\"bootstrap admin failed\" err=\"invalid login format\""},
      {validConfig() + "log:\n  level: verbose\n", "",
       "level=ERROR msg=\"config load failed\" err=\"parse config: line 10, column 10: log.level: expected "
       "one "
       "of DEBUG, INFO, WARN, ERROR, got \\\"verbose\\\"\""},
  };
  for (const auto& c : cases) {
    // The file is removed in every round, so the no-config case does not read the previous case's
    // file.
    std::remove((dir.path() + "/config.yaml").c_str());
    if (!c.config.empty()) writeConfig(c.config);
    std::map<std::string, std::string> env{
        {"ZARN_MIGRATIONS_PATH",
         c.migrations.empty() ? testsupport::sourceDir() + "/migrations" : c.migrations}};
    // The process is built directly, not through start(), so each case can set its own migrations
    // path.
    Process zarn(testsupport::binaryDir() + "/cmd/zarn/zarn", dir.path(), env);
    EXPECT_EQ(zarn.wait(), 1) << zarn.output();
    EXPECT_NE(zarn.output().find(c.line), std::string::npos) << zarn.output();
    auto msgs = zarn.messages();
    // The cases that fail after migrating log "applied migration" lines; removing them leaves
    // exactly two messages for every case.
    std::erase(msgs, "applied migration");
    // startupFailed exits at once after its one ERROR line. In the bootstrap-admin case, for
    // example, the empty-token warning main would log next never appears.
    ASSERT_EQ(msgs.size(), 2u) << "one ERROR line after \"zarn starting\":\n" << zarn.output();
    EXPECT_EQ(msgs[0], "zarn starting");
  }
}

// An attachment's road against the running binary, over HTTP with the compute agent's routes: the
// VM and the disk become "DONE", the disk is attached and detached, and the VM is deleted. Disks
// are written straight to the binary's node as the storage side would leave them.
TEST_F(ProcessTest, AttachmentRoadWithTheAgentRoutes) {
  const uint16_t port = freePort();
  // A 50 ms poll and a one-second stale timeout make the worker run the tasks quickly.
  writeConfig("dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " + std::to_string(port) +
              "\nworker:\n  pollIntervalMs: 50\n  staleTaskSeconds: 1\nauth:\n  serviceToken: agent-token\n");
  auto zarn = start();
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  ASSERT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));

  std::string token;
  auto send = [&](std::string_view method, std::string_view path, std::string_view body = {}) {
    // Agent routes contain "/compute/" and take the service token; every other route takes the
    // user's bearer token, which is read by reference so the value set after registration is used.
    const bool agentRoute = path.find("/compute/") != std::string_view::npos;
    auto answer =
        request(port, method, path,
                {agentRoute ? "X-Service-Token: agent-token" : "Authorization: Bearer " + token}, body);
    return answer ? *answer : testsupport::HttpResponse{};
  };
  // Gives the first capture group, or an empty string when the pattern does not match.
  auto field = [](const std::string& body, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(body, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
  };
  // Rewriting every phase in the agent's list to DONE and sending it back reports every twin as
  // finished.
  auto allDone = [](const std::string& list) {
    return std::regex_replace(list, std::regex(R"re("phase":"[A-Z]+")re"), R"("phase":"DONE")");
  };

  auto registered = send("POST", "/api/v1/auth/register", R"({"login":"carol","password":"secret1"})");
  token = field(registered.body, R"re("token":"([0-9a-f]{64})")re");
  const std::string userID = field(send("GET", "/api/v1/auth/me").body, R"re("id":"([^"]+)")re");
  ASSERT_FALSE(userID.empty()) << registered.body;

  auto vm =
      send("POST", "/api/v1/vm", R"({"spec":{"name":"web-1","memoryMb":64,"cpuCores":0,"login":"root"}})");
  ASSERT_EQ(vm.status, 200) << vm.body;
  const std::string vmID = field(vm.body, R"re("status":\{"id":"([^"]+)")re");
  // The VM's twin appears in the agent's list only once the worker has run the creation task.
  ASSERT_TRUE(eventually([&] { return send("GET", "/api/v1/vm/compute/all").body != "[]\n"; }));
  ASSERT_EQ(send("PUT", "/api/v1/vm/compute/all", allDone(send("GET", "/api/v1/vm/compute/all").body)).status,
            200);
  ASSERT_TRUE(eventually(
      [&] { return send("GET", "/api/v1/vm/" + vmID).body.find(R"("phase":"DONE")") != std::string::npos; }));

  auto node = store::dqlite::DB::create(std::string(trimSpace(raftAddr())), store::dqlite::kDatabaseName);
  store::DiskRepo disks(node);
  const Context ctx = Context::background();
  // The user disk carries the user's id as its project, and its twin points back to it through
  // OwnerID and supplies the device path.
  store::BlockDeviceEntity disk{.ID = "disk-1",
                                .Kind = "Disk",
                                .SpecName = "data",
                                .SpecSizeGb = 1,
                                .CreatedAt = now(),
                                .Phase = "DONE",
                                .ProjectID = userID};
  store::BlockDeviceEntity diskTwin{.ID = "disk-1-twin",
                                    .Kind = "BlockStorageDisk",
                                    .SpecName = "data",
                                    .SpecSizeGb = 1,
                                    .CreatedAt = now(),
                                    .Phase = "DONE",
                                    .OwnerID = disk.ID,
                                    .DevicePath = "/dev/vg0/data"};
  ASSERT_TRUE(disks.Save(ctx, disk));
  ASSERT_TRUE(disks.Save(ctx, diskTwin));

  auto attached =
      send("POST", "/api/v1/attachment", R"({"spec":{"vmId":")" + vmID + R"(","diskId":"disk-1"}})");
  ASSERT_EQ(attached.status, 200) << attached.body;
  const std::string id = field(attached.body, R"re("status":\{"id":"([^"]+)")re");
  std::string twins;
  ASSERT_TRUE(
      eventually([&] { return (twins = send("GET", "/api/v1/attachment/compute/all").body) != "[]\n"; }));
  // The attachment's twin names the disk by its spec name and carries the device path taken from
  // the disk's twin.
  EXPECT_NE(twins.find(R"("diskId":"data")"), std::string::npos) << twins;
  EXPECT_NE(twins.find(R"("devicePath":"/dev/vg0/data")"), std::string::npos) << twins;
  ASSERT_EQ(send("PUT", "/api/v1/attachment/compute/all", allDone(twins)).status, 200);
  ASSERT_TRUE(eventually([&] {
    return send("GET", "/api/v1/attachment/" + id).body.find(R"("phase":"DONE")") != std::string::npos;
  }));

  ASSERT_EQ(send("DELETE", "/api/v1/attachment/" + id).status, 200);
  ASSERT_EQ(send("DELETE", "/api/v1/vm/" + vmID).status, 200);
  // The agent reports on every poll: a report that comes while the detach's own task is still
  // finishing queues nothing, and the next one does.
  ASSERT_TRUE(eventually([&] { return send("GET", "/api/v1/attachment/compute/all").body == "[]\n"; }));
  ASSERT_TRUE(eventually([&] {
    // Each PUT's status is checked inside the loop, but only the attachment's 404 ends the wait.
    EXPECT_EQ(send("PUT", "/api/v1/attachment/compute/all", "[]").status, 200);
    return send("GET", "/api/v1/attachment/" + id).status == 404;
  }));
  ASSERT_TRUE(eventually([&] { return send("GET", "/api/v1/vm/compute/all").body == "[]\n"; }));
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(send("PUT", "/api/v1/vm/compute/all", "[]").status, 200);
    return send("GET", "/api/v1/vm/" + vmID).status == 404;
  }));
  // This outside handle is closed before the process is stopped.
  node->close();

  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
  // The whole road, deletions included, logs no ERROR line.
  EXPECT_EQ(zarn->output().find("level=ERROR"), std::string::npos) << zarn->output();
}

// A pool the agent was shown is deleted, and zarn restarts before the agent reports again: the
// agent may have built it, so the pool waits for a report made after the deletion, restart or
// not, and goes once one leaves it out.
TEST_F(ProcessTest, AnOfferedPoolWaitsForTheAgentAcrossARestart) {
  const uint16_t port = freePort();
  writeConfig("dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " + std::to_string(port) +
              "\nworker:\n  pollIntervalMs: 50\n  staleTaskSeconds: 1\nauth:\n  serviceToken: agent-token\n");
  auto http = [&](std::string_view method, std::string_view target, const std::vector<std::string>& headers,
                  std::string_view body = {}) {
    auto answer = request(port, method, target, headers, body);
    return answer ? *answer : testsupport::HttpResponse{};
  };
  const std::vector<std::string> agent{"X-Service-Token: agent-token"};

  auto zarn = start();
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  ASSERT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));
  auto registered = http("POST", "/api/v1/auth/register", {}, R"({"login":"carol","password":"secret1"})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  const std::vector<std::string> user{"Authorization: Bearer " +
                                      registered.body.substr(registered.body.find("\"token\":\"") + 9, 64)};
  // The inventory offers one free device, which the pool below takes as its initial physical
  // volume.
  ASSERT_EQ(
      http(
          "PUT", "/api/v1/block-device/_inventory", agent,
          R"([{"stableId":"sda","displayName":"/dev/sda","sizeBytes":1,"model":"m","serial":"s","state":"free"}])")
          .status,
      204);
  auto created = http("POST", "/api/v1/storage-pool", user, R"({"name":"fast","initialPvs":["sda"]})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string pool =
      "/api/v1/storage-pool/" + created.body.substr(created.body.find("\"id\":\"") + 6, 36);
  // PROCESSING means the pool has been handed to the agent's side.
  ASSERT_TRUE(
      eventually([&] { return http("GET", pool, user).body.find("\"PROCESSING\"") != std::string::npos; }));
  // The agent's list now includes the pool, so the deletion that follows cannot tell whether the
  // agent built it.
  ASSERT_NE(http("GET", "/api/v1/storage-pool/bs/all", agent).body.find("quarn-fast"), std::string::npos);
  ASSERT_EQ(http("DELETE", pool, user).status, 202);
  zarn->signal(SIGTERM);
  ASSERT_EQ(zarn->wait(), 0) << zarn->output();

  auto again = start();
  ASSERT_TRUE(again->waitFor("msg=\"zarn ready\"")) << again->output();
  ASSERT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));
  // With one stale second and a 50 ms poll, the deletion's task is claimed and run again during
  // this sleep; the pool must still be DELETING afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the deletion's task runs again meanwhile
  EXPECT_NE(http("GET", pool, user).body.find("\"DELETING\""), std::string::npos) << again->output();
  // A report made after the deletion that leaves the pool out syncs nothing, and only then does
  // the pool go.
  ASSERT_EQ(http("PUT", "/api/v1/storage-pool/bs/all", agent, "[]").body, "{\"synced\":0}\n");
  EXPECT_TRUE(eventually([&] { return http("GET", pool, user).status == 404; })) << again->output();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(), 0);
}

// A user's session against the running binary, for the metrics and request-log tests: what it
// sent that no label and no log line may show.
struct UserRound {
  std::string token;
  std::string userID;
  std::string vmID;
};

// EXPECT is used rather than ASSERT because gtest's ASSERT macros can only return from functions
// that return void.
UserRound playUserRound(uint16_t port) {
  UserRound round;
  auto registered =
      request(port, "POST", "/api/v1/auth/register", {}, R"({"login":"carol","password":"secret1"})");
  EXPECT_TRUE(registered && registered->status == 200);
  if (!registered) return round;
  round.token = registered->body.substr(registered->body.find("\"token\":\"") + 9, 64);
  const std::vector<std::string> user{"Authorization: Bearer " + round.token};
  auto me = request(port, "GET", "/api/v1/auth/me", user);
  EXPECT_TRUE(me && me->status == 200);
  // The 6 skips the characters of "id":" and 36 is the id's length.
  if (me) round.userID = me->body.substr(me->body.find("\"id\":\"") + 6, 36);
  auto vm = request(
      port, "POST", "/api/v1/vm", user,
      R"({"spec":{"name":"web-1","memoryMb":64,"cpuCores":0,"login":"root","password":"vm-secret"}})");
  EXPECT_TRUE(vm && vm->status == 200) << (vm ? vm->body : "");
  // The 16 skips the characters of "status":{"id":".
  if (vm) round.vmID = vm->body.substr(vm->body.find("\"status\":{\"id\":\"") + 16, 36);
  auto shown = request(port, "GET", "/api/v1/vm/" + round.vmID, user);
  EXPECT_TRUE(shown && shown->status == 200);
  // Paths no route takes, one carrying the token and the VM's id.
  EXPECT_EQ(request(port, "GET", "/api/v1/vm/" + round.vmID + "/" + round.token, user)->status, 404);
  // The unknown method gives 405 and must be labelled "other", not BREW, in the metrics.
  EXPECT_EQ(request(port, "BREW", "/coffee/" + round.userID, user)->status, 405);
  return round;
}

// The scrape counts requests by route pattern, the worker's tasks, statements and connections
// while requests run, and none of its labels carries what the user sent.
TEST_F(ProcessTest, MetricsMoveWhileRequestsRunAndShowNoUserData) {
  const uint16_t port = freePort();
  auto zarn = startServing(port, "auth:\n  serviceToken: s3cret\n");
  // The quiet connection keeps the open-connections gauge at two or more during the scrape.
  testsupport::TestClient idle(port);  // open, and quiet, throughout
  ASSERT_TRUE(idle.connected());

  const UserRound round = playUserRound(port);
  auto scrape = [&] {
    auto answer = request(port, "GET", "/metrics", {});
    EXPECT_TRUE(answer && answer->status == 200);
    if (answer) {
      // The exact Content-Type of the text exposition format is required.
      EXPECT_EQ(answer->header("Content-Type"), "text/plain; version=0.0.4");
    }
    return answer ? answer->body : std::string();
  };
  auto value = [](const std::string& text, const std::string& series) {
    // A missing series reads as -1, so the lower-bound checks below fail when a gauge is absent.
    return testsupport::sampleValue(text, series).value_or(-1);
  };
  const std::string me = R"(method="GET",route="/api/v1/auth/me")";
  const std::string first = scrape();
  EXPECT_EQ(
      value(first, R"(zarn_http_requests_total{code="2xx",method="POST",route="/api/v1/auth/register"})"), 1);
  EXPECT_EQ(value(first, R"(zarn_http_requests_total{code="2xx",method="GET",route="/api/v1/vm/{id}"})"), 1);
  EXPECT_EQ(value(first, R"(zarn_http_requests_total{code="4xx",method="GET",route="unmatched"})"), 1);
  // Counts the BREW request.
  EXPECT_EQ(value(first, R"(zarn_http_requests_total{code="4xx",method="other",route="unmatched"})"), 1);
  // playUserRound calls "me" once, so the duration histogram has one observation.
  EXPECT_EQ(value(first, "zarn_http_request_duration_seconds_count{" + me + "}"), 1);
  EXPECT_GE(value(first, "zarn_http_open_connections"), 2) << "the idle client and the scraper";
  EXPECT_GT(value(first, R"(zarn_db_statement_duration_seconds_count{kind="write"})"), 0);
  EXPECT_GT(value(first, R"(zarn_db_statement_duration_seconds_count{kind="read"})"), 0);
  for (const char* gauge : {"zarn_task_queue_depth", "zarn_task_oldest_ready_age_seconds",
                            "zarn_db_write_lane_queue_length", "zarn_process_uptime_seconds"}) {
    EXPECT_GE(value(first, gauge), 0) << gauge;
  }
  EXPECT_GT(value(first, "zarn_process_resident_memory_bytes"), 1e6);

  // Requests keep coming from another thread while the scrapes run.
  const std::vector<std::string> user{"Authorization: Bearer " + round.token};
  // The load thread and the test body both touch the counter, hence the atomic.
  std::atomic<int> answered = 0;
  std::thread load([&] {
    for (int i = 0; i < 40; ++i) {
      auto a = request(port, "GET", "/api/v1/auth/me", user);
      if (a && a->status == 200) ++answered;
    }
  });
  EXPECT_TRUE(eventually(
      [&] { return value(scrape(), "zarn_http_request_duration_seconds_count{" + me + "}") > 1; }));
  load.join();
  ASSERT_EQ(answered, 40);
  const std::string text = scrape();
  // 41 is the one "me" call in playUserRound plus the 40 made by the load thread.
  EXPECT_EQ(value(text, R"(zarn_http_requests_total{code="2xx",)" + me + "}"), 41);
  EXPECT_EQ(value(text, "zarn_http_request_duration_seconds_count{" + me + "}"), 41);
  // The VM's creation task finishes on the worker's schedule, so it is awaited.
  EXPECT_TRUE(eventually([&] { return value(scrape(), R"(zarn_tasks_done_total{resource="VM"})") >= 1; }))
      << "the VM's creation task";
  EXPECT_GE(value(scrape(), R"(zarn_tasks_claimed_total{resource="VM"})"), 1);

  for (const std::string& secret :
       {round.token, round.userID, round.vmID, std::string("carol"), std::string("secret1"),
        std::string("vm-secret"), std::string("coffee")}) {
    // An empty value means the round failed to read it; failing here says so plainly rather than
    // as a failed search.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // At the default INFO level no request lines are written.
  EXPECT_EQ(zarn->output().find("msg=request"), std::string::npos) << "no request lines at INFO";
  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
}

// At DEBUG every request leaves one line with its id, method, route pattern, status, size and
// time, and nothing of what the user sent.
TEST_F(ProcessTest, RequestLogAtDebugNamesRoutesNotWhatTheUserSent) {
  const uint16_t port = freePort();
  auto zarn = startServing(port, "log:\n  level: debug\n");
  const UserRound round = playUserRound(port);
  auto traced = request(port, "GET", "/healthz", {"X-Request-Id: trace-7"});
  ASSERT_TRUE(traced && traced->status == 200);
  // The request line may be written after the answer is sent, so it is awaited before the output
  // is read.
  ASSERT_TRUE(zarn->waitFor("id=trace-7 ")) << zarn->output();

  const std::string out = zarn->output();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Each line is cut at " level=", dropping the timestamp before it.
    if (line.find(" msg=request ") != std::string::npos)
      lines.push_back(line.substr(line.find(" level=") + 1));
  }
  // Ids the server makes itself match this pattern; only the traced request brings its own id,
  // taken from X-Request-Id.
  const std::string any = R"(id=\S+/\w{10}-\d{6} )";
  const std::vector<std::string> want = {
      "level=DEBUG msg=request " + any + "method=POST route=/api/v1/auth/register status=200 bytes=\\d+ ",
      "level=DEBUG msg=request " + any + "method=GET route=/api/v1/auth/me status=200 bytes=\\d+ ",
      "level=DEBUG msg=request " + any + "method=POST route=/api/v1/vm status=200 bytes=\\d+ ",
      "level=DEBUG msg=request " + any + R"(method=GET route=/api/v1/vm/\{id\} status=200 bytes=\d+ )",
      "level=DEBUG msg=request " + any + "method=GET route=unmatched status=404 bytes=19 ",
      "level=DEBUG msg=request " + any + "method=BREW route=unmatched status=405 bytes=0 ",
      "level=DEBUG msg=request id=trace-7 method=GET route=/healthz status=200 bytes=2 ",
  };
  // Seven lines: the six requests of playUserRound and the traced health check.
  ASSERT_EQ(lines.size(), want.size()) << out;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // regex_match must cover the whole line, so every line has to end in a duration with three
    // decimal places in milliseconds.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i] + R"(duration=\d+\.\d{3}ms)"))) << lines[i];
  }
  for (const std::string& secret : {round.token, round.userID, round.vmID, std::string("carol"),
                                    std::string("secret1"), std::string("vm-secret")}) {
    // Each secret is checked in every request line.
    for (const auto& line : lines)
      EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
  }
  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
}

}  // namespace
}  // namespace zarn
