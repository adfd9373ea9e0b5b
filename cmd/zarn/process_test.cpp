#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "internal/store/dqlite/node.h"
#include "internal/testsupport/process.h"
#include "internal/testsupport/test_node.h"

namespace zarn {
namespace {

using testsupport::Process;
using testsupport::TempDir;

// The worker's own lines interleave with the main thread's; a claim in flight when the stop
// signal comes fails and says so.
std::vector<std::string> withoutWorker(std::vector<std::string> msgs) {
  std::erase_if(msgs, [](const std::string& m) { return m.starts_with("task worker") || m == "claimNext failed"; });
  return msgs;
}

class ProcessTest : public ::testing::Test {
 protected:
  void writeConfig(const std::string& text) { std::ofstream(dir.path() + "/config.yaml") << text; }
  std::string validConfig() {
    auto port = store::dqlite::pickFreeLoopbackAddr();
    return "dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " + port->substr(port->rfind(':') + 1) +
           "\nworker:\n  pollIntervalMs: 200\n  staleTaskSeconds: 30\n";
  }
  std::unique_ptr<Process> start() {
    return std::make_unique<Process>(testsupport::binaryDir() + "/cmd/zarn/zarn", dir.path(),
                                     std::map<std::string, std::string>{
                                         {"ZARN_MIGRATIONS_PATH", testsupport::sourceDir() + "/migrations"}});
  }
  std::string raftAddr() {
    std::ifstream in(dir.path() + "/data/raft-addr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  TempDir dir;
};

TEST_F(ProcessTest, StartsLogsInOrderAndStopsOnSigterm) {
  writeConfig(validConfig() + "auth:\n  serviceToken: s3cret\n  bootstrapAdmin:\n    login: admin\n    password: pa55word\n");
  auto zarn = start();
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  zarn->signal(SIGTERM);
  ASSERT_EQ(zarn->wait(), 0) << zarn->output();
  EXPECT_EQ(withoutWorker(zarn->messages()),
            (std::vector<std::string>{"zarn starting", "applied migration", "zarn ready", "zarn shutting down (signal)",
                                      "zarn stopped"}))
      << zarn->output();
  // The worker runs beside the main thread and is awaited before "zarn stopped".
  auto msgs = zarn->messages();
  auto stopping = std::find(msgs.begin(), msgs.end(), "task worker stopping");
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "task worker started"), 1) << zarn->output();
  EXPECT_EQ(std::next(stopping), std::find(msgs.begin(), msgs.end(), "zarn stopped")) << zarn->output();
  EXPECT_NE(zarn->output().find(" level=INFO msg=\"zarn starting\" runtime=gcc-"), std::string::npos);
  EXPECT_NE(zarn->output().find(" poll=200 stale=30"), std::string::npos);

  // A second start reuses the address and keeps the data: nothing is migrated again. Without
  // the auth settings it warns about both.
  const std::string addr = raftAddr();
  writeConfig(validConfig());
  auto again = start();
  ASSERT_TRUE(again->waitFor("msg=\"zarn ready\"")) << again->output();
  again->signal(SIGINT);
  ASSERT_EQ(again->wait(), 0) << again->output();
  EXPECT_EQ(withoutWorker(again->messages()),
            (std::vector<std::string>{
                "zarn starting", "bootstrap admin not configured \u2014 no admin will be created automatically",
                "auth.serviceToken is empty \u2014 compute/blockstorage polling endpoints will reject all callers",
                "zarn ready", "zarn shutting down (signal)", "zarn stopped"}));
  EXPECT_NE(again->output().find("level=WARN msg=\"bootstrap admin not configured"), std::string::npos);
  EXPECT_EQ(raftAddr(), addr);
}

TEST_F(ProcessTest, StartupFailuresExitWithStatusOne) {
  struct Case {
    std::string config;
    std::string migrations;
    std::string line;
  };
  const Case cases[] = {
      {"server:\n  port: 8080\n", "", "level=ERROR msg=\"config load failed\" err=\"dqlite.dataDir must be set\""},
      {"", "", "msg=\"config load failed\" err=\"read config: "},
      {validConfig(), "nope", "msg=\"migrations failed\" err=\"read migrations dir: "},
      {validConfig() + "auth:\n  bootstrapAdmin:\n    login: a\n    password: pa55word\n", "",
       "level=ERROR msg=\"bootstrap admin failed\" err=\"invalid login format\""},
  };
  for (const auto& c : cases) {
    std::remove((dir.path() + "/config.yaml").c_str());
    if (!c.config.empty()) writeConfig(c.config);
    std::map<std::string, std::string> env{
        {"ZARN_MIGRATIONS_PATH", c.migrations.empty() ? testsupport::sourceDir() + "/migrations" : c.migrations}};
    Process zarn(testsupport::binaryDir() + "/cmd/zarn/zarn", dir.path(), env);
    EXPECT_EQ(zarn.wait(), 1) << zarn.output();
    EXPECT_NE(zarn.output().find(c.line), std::string::npos) << zarn.output();
    auto msgs = zarn.messages();
    std::erase(msgs, "applied migration");
    ASSERT_EQ(msgs.size(), 2u) << "one ERROR line after \"zarn starting\":\n" << zarn.output();
    EXPECT_EQ(msgs[0], "zarn starting");
  }
}

}  // namespace
}  // namespace zarn
