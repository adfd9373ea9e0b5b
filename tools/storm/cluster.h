#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/testsupport/process.h"
#include "internal/testsupport/test_node.h"
#include "tools/storm/api.h"

namespace zarn::storm {

// zarn and both agent simulators as the fault tests run them: the real binaries on one
// temporary directory and free ports, with short timings, each of which can be killed and
// started again on the state it left. The block-storage agent keeps its host in a state file.
class Cluster {
 public:
  static constexpr const char* kServiceToken = "storm-service-token";

  // `devices` simulated 20 GiB disks for the block-storage agent.
  explicit Cluster(int devices);

  // Starts zarn and waits until it serves; false, with its log, when it does not.
  bool startZarn();
  void killZarn();
  // SIGTERM; the exit status, or nothing when it did not end within `limit`.
  std::optional<int> stopZarn(std::chrono::milliseconds limit);
  void startAgents();
  void killAgents();

  API api() const;
  uint16_t port() const { return port_; }
  // Every process's output so far, the ended runs included.
  std::string logs();

 private:
  void keepLog(std::unique_ptr<testsupport::Process>& process);

  testsupport::TempDir dir_;
  uint16_t port_ = testsupport::freeLoopbackPort();
  std::unique_ptr<testsupport::Process> zarn_, compute_, storage_;
  std::string endedLogs_;
};

}  // namespace zarn::storm
