/*
 * Runs the real zarn binary and both agent simulators as child processes for end-to-end stories.
 * The constructor writes zarn's YAML config into the temporary directory before anything runs,
 * carrying the same port, timings, service token and bootstrap admin as the shared constants.
 * `start` brings zarn up and waits until it is ready, then launches the agents with zarn's URL and
 * the service token. Each stopped or killed zarn run adds its output to `zarnLog_`, so a restart
 * keeps the earlier logs. `stopEverything` and `logs` then read across every run.
 */
#include "tools/e2e/zarn_stack.h"

#include <csignal>
#include <fstream>
#include <map>
#include <vector>

#include "internal/testsupport/http_client.h"

namespace zarn::e2e {

using namespace std::chrono_literals;
using testsupport::Process;

ZarnStack::ZarnStack() {
  std::ofstream(dir_.path() + "/config.yaml")
      << "dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " << port_
      << "\nworker:\n  pollIntervalMs: " << kWorkerPollMs << "\n  staleTaskSeconds: " << kStaleTaskSeconds
      << "\nauth:\n  serviceToken: " << kServiceToken << "\n  bootstrapAdmin:\n    login: " << kAdminLogin
      << "\n    password: " << kAdminPassword << "\n";
}

std::string ZarnStack::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

::testing::AssertionResult ZarnStack::start() {
  // If zarn does not come up, no agent is launched and zarn's failure is returned as it is.
  if (auto started = startZarn(); !started) return started;
  const std::map<std::string, std::string> env{{"ZARN_SERVICE_TOKEN", kServiceToken}};
  const std::string server = "--server=" + url();
  compute_ = std::make_unique<Process>(
      testsupport::binaryDir() + "/tools/compute_agent/compute_agent", dir_.path(), env,
      std::vector<std::string>{server, kAgentPollMs, "--provision-delay-ms=200"});
  storage_ =
      std::make_unique<Process>(testsupport::binaryDir() + "/tools/blockstorage_agent/blockstorage_agent",
                                dir_.path(), env, std::vector<std::string>{server, kAgentPollMs});
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ZarnStack::startZarn() {
  zarn_ = std::make_unique<Process>(
      testsupport::binaryDir() + "/cmd/zarn/zarn", dir_.path(),
      std::map<std::string, std::string>{{"ZARN_MIGRATIONS_PATH", testsupport::sourceDir() + "/migrations"}});
  // Both the ready log line and an open port must be seen before zarn counts as started.
  if (!zarn_->waitFor("msg=\"zarn ready\"")) return ::testing::AssertionFailure() << "zarn did not start";
  if (!testsupport::waitListening(port_, 10s)) return ::testing::AssertionFailure() << "zarn does not listen";
  return ::testing::AssertionSuccess();
}

void ZarnStack::stopZarn() {
  zarn_->signal(SIGTERM);
  // A SIGTERM must end in exit code 0.
  EXPECT_EQ(zarn_->wait(), 0);
  zarnLog_ += zarn_->output();
  zarn_.reset();
}

void ZarnStack::killZarn() {
  zarn_->signal(SIGKILL);
  (void)zarn_->wait();
  zarnLog_ += zarn_->output();
  zarn_.reset();
}

void ZarnStack::stopEverything() {
  for (auto* agent : {compute_.get(), storage_.get()}) {
    // An agent that was never launched is skipped.
    if (!agent) continue;
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
    EXPECT_EQ(agent->output().find("level=ERROR"), std::string::npos);
  }
  // zarn must be running here, since `stopZarn` dereferences `zarn_`.
  stopZarn();
  // Checked on the log gathered over every run, so an error from a run stopped earlier also fails
  // the test.
  EXPECT_EQ(zarnLog_.find("level=ERROR"), std::string::npos);
}

std::string ZarnStack::logs() {
  // The current run's output comes after that of the runs already stopped.
  std::string all = zarnLog_ + (zarn_ ? zarn_->output() : "");
  for (auto* agent : {compute_.get(), storage_.get()}) {
    if (agent) all += agent->output();
  }
  return all;
}

}  // namespace zarn::e2e
