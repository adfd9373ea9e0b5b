/*
 * The constructor writes config.yaml and devices.json into a temporary directory; the other
 * methods start and stop zarn and the two agents there as child processes. Each process is held in
 * a unique_ptr. Killing or stopping one first moves its output into endedLogs_, so logs still
 * includes runs that have ended.
 */
#include "tools/storm/cluster.h"

#include <csignal>
#include <fstream>

#include "internal/testsupport/http_client.h"

namespace zarn::storm {
namespace {

using namespace std::chrono_literals;

// The worker ticks every 50 ms and takes up a claimed task again after a second; the agents
// poll every 100 ms and a VM starts 200 ms after it is taken up.
constexpr int kWorkerPollMs = 50;
constexpr int kStaleTaskSeconds = 1;
const std::vector<std::string> kAgentTimings{"--poll-ms=100", "--timeout-ms=5000"};

// Writes a JSON array of count devices numbered from 1; count 2, for example, gives storm-disk-1
// and storm-disk-2 with serials S1 and S2.
void writeDevices(const std::string& path, int count) {
  std::ofstream out(path);
  out << "[";
  for (int i = 1; i <= count; ++i) {
    out << (i > 1 ? "," : "") << R"({"stableId":"storm-disk-)" << i << R"(","displayName":"/dev/sd)"
        << char('a' + i) << R"(","sizeBytes":21474836480,"model":"storm","serial":"S)" << i << "\"}";
  }
  out << "]";
}

}  // namespace

Cluster::Cluster(int devices) {
  std::ofstream(dir_.path() + "/config.yaml")
      << "dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " << port_
      << "\nworker:\n  pollIntervalMs: " << kWorkerPollMs << "\n  staleTaskSeconds: " << kStaleTaskSeconds
      << "\nauth:\n  serviceToken: " << kServiceToken << "\n";
  writeDevices(dir_.path() + "/devices.json", devices);
}

bool Cluster::startZarn() {
  zarn_ = std::make_unique<testsupport::Process>(
      testsupport::binaryDir() + "/cmd/zarn/zarn", dir_.path(),
      std::map<std::string, std::string>{{"ZARN_MIGRATIONS_PATH", testsupport::sourceDir() + "/migrations"}});
  // zarn counts as ready only when both the log line and the listening port are seen, each with
  // its own limit.
  return zarn_->waitFor("msg=\"zarn ready\"", 60s) && testsupport::waitListening(port_, 30s);
}

void Cluster::keepLog(std::unique_ptr<testsupport::Process>& process) {
  if (!process) return;
  // The output is taken before reset destroys the Process.
  endedLogs_ += process->output();
  process.reset();
}

void Cluster::killZarn() {
  // Requires a running zarn_; after a kill or a stop, the pointer stays null until startZarn runs.
  zarn_->signal(SIGKILL);
  zarn_->wait();
  keepLog(zarn_);
}

std::optional<int> Cluster::stopZarn(std::chrono::milliseconds limit) {
  zarn_->signal(SIGTERM);
  auto status = zarn_->wait(limit);
  keepLog(zarn_);
  return status;
}

void Cluster::startAgents() {
  const std::map<std::string, std::string> env{{"ZARN_SERVICE_TOKEN", kServiceToken}};
  auto args = kAgentTimings;
  args.push_back("--server=http://127.0.0.1:" + std::to_string(port_));
  auto computeArgs = args;
  // Only the compute agent gets the provisioning delay, and only the storage agent gets the device
  // list and the state file. Both paths are relative to the run directory.
  computeArgs.push_back("--provision-delay-ms=200");
  compute_ = std::make_unique<testsupport::Process>(
      testsupport::binaryDir() + "/tools/compute_agent/compute_agent", dir_.path(), env, computeArgs);
  auto storageArgs = args;
  storageArgs.push_back("--devices=devices.json");
  storageArgs.push_back("--state-file=blockstorage-state.json");
  storage_ = std::make_unique<testsupport::Process>(
      testsupport::binaryDir() + "/tools/blockstorage_agent/blockstorage_agent", dir_.path(), env,
      storageArgs);
}

void Cluster::killAgents() {
  for (auto* process : {&compute_, &storage_}) {
    (*process)->signal(SIGKILL);
    (*process)->wait();
    keepLog(*process);
  }
}

Api Cluster::api() const { return Api(HostPort{"127.0.0.1", port_}, 15s); }

std::string Cluster::logs() {
  std::string all = endedLogs_;
  for (auto* process : {&zarn_, &compute_, &storage_}) {
    if (*process) all += (*process)->output();
  }
  return all;
}

}  // namespace zarn::storm
