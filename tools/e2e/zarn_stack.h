#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "internal/testsupport/process.h"
#include "internal/testsupport/test_node.h"

namespace zarn::e2e {

inline constexpr const char* kServiceToken = "e2e-service-token";
// The administrator zarn makes at its first start.
inline constexpr const char* kAdminLogin = "admin";
inline constexpr const char* kAdminPassword = "e2e-admin-pass";
// Short timings keep a story quick: the worker ticks every 50 ms and takes a repeated task up
// again after a second; the agents poll every 100 ms and a VM starts in 200 ms.
inline constexpr int kWorkerPollMs = 50;
inline constexpr int kStaleTaskSeconds = 1;
inline constexpr const char* kAgentPollMs = "--poll-ms=100";

// The whole system as a newcomer runs it: the real zarn binary and both agent simulators, on a
// temporary directory and a free port.
class ZarnStack {
 public:
  ZarnStack();

  // Starts zarn, then both agents.
  ::testing::AssertionResult start();
  ::testing::AssertionResult startZarn();
  // Stops zarn with SIGTERM; its log joins that of earlier runs.
  void stopZarn();
  // Kills zarn with SIGKILL, as a crash would; its log joins that of earlier runs.
  void killZarn();
  // Everything stops cleanly on SIGTERM, and no process (no run of zarn) logged an error.
  void stopEverything();

  uint16_t port() const { return port_; }
  std::string url() const;
  const std::string& dir() const { return dir_.path(); }
  testsupport::Process& compute() { return *compute_; }
  testsupport::Process& storage() { return *storage_; }
  // Every process's output so far, for the report of a story that went wrong.
  std::string logs();

 private:
  testsupport::TempDir dir_;
  uint16_t port_ = testsupport::freeLoopbackPort();
  std::unique_ptr<testsupport::Process> zarn_, compute_, storage_;
  std::string zarnLog_;  // of the runs already stopped
};

}  // namespace zarn::e2e
