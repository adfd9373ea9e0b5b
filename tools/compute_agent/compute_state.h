#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/attachment.h"
#include "internal/domain/vm.h"

namespace zarn::compute_agent {

struct ComputeOptions {
  std::chrono::milliseconds provisionDelay{0};  // from taking a VM up until it runs
  int64_t firstPort = 22000;                    // VMs get distinct ports from here up
};

// What the compute agent runs: VMs, each with a port of its own, and the disks attached to them.
// It is handed the twins the server lists and answers with its whole view as the reports to send.
// Nothing here talks to the server or reads a clock, so every rule can be tried directly.
class ComputeState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ComputeState(ComputeOptions options) : options_(options) {}

  // Provisions the twins it does not run yet, tears down those no longer listed, and reports
  // each one it runs: "PROCESSING" while it starts, then "DONE", always with its port.
  std::vector<domain::VM> syncVMs(const std::vector<domain::VM>& twins, Clock::time_point now);

  // Attaches a listed disk once its VM runs and its device path is known, detaches those no
  // longer listed, and reports each one: "PROCESSING" while it waits, then "DONE".
  std::vector<domain::Attachment> syncAttachments(const std::vector<domain::Attachment>& twins);

 private:
  struct RunningVM {
    std::string ownerID;  // the user's VM, which attachments name
    int64_t port = 0;
    Clock::time_point readyAt;
    bool running = false;
  };

  void tearDownUnlisted(const std::set<std::string>& listed);
  RunningVM* provision(const domain::VM& twin, Clock::time_point now);
  std::optional<int64_t> freePort() const;
  void advance(const std::string& id, RunningVM& vm, Clock::time_point now);
  bool vmRuns(const std::string& ownerID) const;
  void detachUnlisted(const std::set<std::string>& listed);

  ComputeOptions options_;
  std::map<std::string, RunningVM> vms_;  // by twin id
  std::set<int64_t> ports_;               // ports of the VMs in vms_
  std::map<std::string, bool> attached_;  // by attachment twin id: attached yet
};

}  // namespace zarn::compute_agent
