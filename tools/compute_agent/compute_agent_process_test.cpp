// The real compute agent against the real zarn binary: a VM reaches "DONE" with a port of its
// own, across a restart of zarn, and its deletion finishes.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "internal/testsupport/process.h"
#include "internal/testsupport/test_node.h"

namespace zarn::compute_agent {
namespace {

using namespace std::chrono_literals;
using testsupport::HTTPResponse;
using testsupport::Process;

// Shared by zarn's config and the agent's environment, so the agent's calls are accepted.
constexpr const char* kServiceToken = "agent-secret";

using testsupport::eventually;

class ComputeAgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // zarn listens on loopback at the fixture's port, with a 100 ms worker poll and the service
    // token the agent will present.
    std::ofstream(dir.path() + "/config.yaml")
        << "dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " << port
        << "\nworker:\n  pollIntervalMs: 100\n  staleTaskSeconds: 2\nauth:\n  serviceToken: " << kServiceToken
        << "\n";
  }

  std::unique_ptr<Process> startZarn() {
    auto zarn =
        std::make_unique<Process>(testsupport::binaryDir() + "/cmd/zarn/zarn", dir.path(),
                                  std::map<std::string, std::string>{
                                      {"ZARN_MIGRATIONS_PATH", testsupport::sourceDir() + "/migrations"}});
    // EXPECT rather than ASSERT because the helper returns a value; the process comes back either
    // way, and later checks fail with its output.
    EXPECT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
    EXPECT_TRUE(testsupport::waitListening(port, 10s));
    return zarn;
  }

  // The token comes from the environment, as an operator would keep it out of the process list.
  std::unique_ptr<Process> startAgent() {
    // first-port 23000 makes the first VM's port known in advance, and the 300 ms delay lets a new
    // VM pass through PROCESSING before DONE.
    return std::make_unique<Process>(
        testsupport::binaryDir() + "/tools/compute_agent/compute_agent", dir.path(),
        std::map<std::string, std::string>{{"ZARN_SERVICE_TOKEN", kServiceToken}},
        std::vector<std::string>{"--server", "http://127.0.0.1:" + std::to_string(port), "--poll-ms=100",
                                 "--provision-delay-ms=300", "--first-port=23000"});
  }

  HTTPResponse call(const std::string& method, const std::string& path, const std::string& body = {}) {
    std::vector<std::string> headers{"Content-Type: application/json"};
    // The token stays empty until the test registers, so calls made before that go without
    // Authorization.
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    testsupport::TestClient client(port);
    // A failed round trip yields a default-constructed response instead of an error.
    return client.roundTrip(testsupport::httpRequest(method, path, headers, body)).value_or(HTTPResponse{});
  }

  std::optional<domain::VM> getVM(const std::string& id) {
    auto res = call("GET", "/api/v1/vm/" + id);
    domain::VM vm;
    if (res.status != 200 || !json::decodeBody(res.body, vm)) return std::nullopt;
    return vm;
  }

  std::string createVM(const std::string& name) {
    auto res = call("POST", "/api/v1/vm",
                    R"({"spec":{"name":")" + name +
                        R"(","memoryMb":256,"cpuCores":1,"cpuPercent":10,"login":"root","password":"pw"}})");
    EXPECT_EQ(res.status, 200) << res.body;
    domain::VM vm;
    EXPECT_TRUE(json::decodeBody(res.body, vm)) << res.body;
    return vm.Status.ID;
  }

  // The VM's port once it is "DONE".
  std::optional<int64_t> portWhenDone(const std::string& id) {
    std::optional<domain::VM> vm;
    // The result is not checked here: the last fetched vm decides, so a timeout leaves an empty or
    // non-DONE vm and the function answers nullopt.
    eventually(
        [&] {
          vm = getVM(id);
          return vm && vm->Status.Phase == "DONE";
        },
        20s);
    if (!vm || vm->Status.Phase != "DONE") return std::nullopt;
    return vm->Status.Port;
  }

  testsupport::TempDir dir;
  // Picked once per fixture and used both in the config and in the agent's --server flag.
  uint16_t port = testsupport::freeLoopbackPort();
  std::string token;
};

TEST_F(ComputeAgentProcessTest, RunsVMsAcrossARestartOfZarnAndFinishesTheirDeletion) {
  // Started before zarn: the agent keeps trying instead of giving up.
  auto agent = startAgent();
  // The WARN for the vms step shows the agent is up and polling while nothing listens yet.
  ASSERT_TRUE(agent->waitFor("level=WARN msg=\"poll step failed\" step=vms")) << agent->output();
  auto zarn = startZarn();

  auto registered = call("POST", "/api/v1/auth/register", R"({"login":"alice","password":"secret1"})");
  ASSERT_EQ(registered.status, 200) << registered.body;
  // Skips the nine characters of the quoted key and its opening quote, then takes the next 64 as
  // the token.
  token = registered.body.substr(registered.body.find("\"token\":\"") + 9, 64);

  const std::string web1 = createVM("web1");
  // 23000 is first-port, the lowest free port.
  EXPECT_EQ(portWhenDone(web1), 23000) << agent->output();

  zarn->signal(SIGTERM);
  ASSERT_EQ(zarn->wait(), 0) << zarn->output();
  zarn = startZarn();
  // Waiting for recovery makes sure the agent has polled the new zarn before the next VM is made.
  ASSERT_TRUE(agent->waitFor("msg=\"poll step recovered\" step=vms")) << agent->output();

  // The agent kept its VMs in memory: the new one gets another port, the old one keeps its own.
  const std::string web2 = createVM("web2");
  // 23001 because web1 still holds 23000 in the agent's memory, which a restart of zarn does not
  // touch.
  EXPECT_EQ(portWhenDone(web2), 23001) << agent->output();
  EXPECT_EQ(getVM(web1)->Status.Port, 23000);

  ASSERT_EQ(call("DELETE", "/api/v1/vm/" + web1).status, 200);
  EXPECT_TRUE(eventually([&] { return call("GET", "/api/v1/vm/" + web1).status == 404; }, 20s))
      << zarn->output();
  // The agent logs the teardown once web1 drops out of the list it fetches.
  EXPECT_TRUE(agent->waitFor("msg=\"vm torn down\"")) << agent->output();
  EXPECT_EQ(getVM(web2)->Status.Phase, "DONE");

  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->output();
  EXPECT_NE(agent->output().find("level=INFO msg=\"compute agent stopped\""), std::string::npos);
  // The WARNs while zarn was down are allowed, but no line may be ERROR.
  EXPECT_EQ(agent->output().find("level=ERROR"), std::string::npos) << agent->output();
  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
}

// Bad flags are refused at start with one ERROR line and status 2, before anything is polled.
TEST_F(ComputeAgentProcessTest, RefusesBadFlags) {
  // Each case pairs the arguments with the err text expected after the message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--poll-ms=0"}, "err=\"flag --poll-ms: want a whole number of at least 1, got \\\"0\\\"\""},
      {{"--first-port", "70000"}, "err=\"flag --first-port: want a whole number from 1 to 65535"},
      {{"--pol-ms=10"}, "err=\"unknown flag --pol-ms\""},
      {{"--server=127.0.0.1:8080"}, "err=\"server URL must start with http://: 127.0.0.1:8080\""},
  };
  for (const auto& [args, line] : cases) {
    Process agent(testsupport::binaryDir() + "/tools/compute_agent/compute_agent", dir.path(),
                  {{"ZARN_SERVICE_TOKEN", kServiceToken}}, args);
    // Every refused start exits with status 2.
    EXPECT_EQ(agent.wait(), 2) << agent.output();
    EXPECT_NE(agent.output().find("level=ERROR msg=\"invalid arguments\" " + line), std::string::npos)
        << agent.output();
    // Exactly one message was logged, so nothing was polled first.
    EXPECT_EQ(agent.messages(), std::vector<std::string>{"invalid arguments"}) << agent.output();
  }
  // No ZARN_SERVICE_TOKEN in the environment and no arguments at all.
  Process noToken(testsupport::binaryDir() + "/tools/compute_agent/compute_agent", dir.path(), {});
  EXPECT_EQ(noToken.wait(), 2);
  EXPECT_NE(noToken.output().find("a service token is needed"), std::string::npos) << noToken.output();
}

}  // namespace
}  // namespace zarn::compute_agent
