#pragma once

#include <vector>

#include "internal/core/error.h"
#include "tools/agent_common/agent_main.h"
#include "tools/agent_common/service_client.h"
#include "tools/compute_agent/compute_state.h"

namespace zarn::compute_agent {

inline constexpr std::string_view kVMsPath = "/api/v1/vm/compute/all";
inline constexpr std::string_view kAttachmentsPath = "/api/v1/attachment/compute/all";

// The compute agent against the server: each half of a round reads its twins, brings the
// state in line and reports the whole view back. VMs go first, so that a VM that starts
// running can take its disks in the same round.
class ComputeAgent : public agent_common::Agent {
 public:
  ComputeAgent(agent_common::ServiceClient client, ComputeOptions options)
      : client_(std::move(client)), state_(options) {}

  Status syncVMs();
  Status syncAttachments();

  std::vector<agent_common::PollStep> steps() override;

 private:
  agent_common::ServiceClient client_;
  ComputeState state_;
};

}  // namespace zarn::compute_agent
