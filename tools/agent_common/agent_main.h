#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "tools/agent_common/flags.h"
#include "tools/agent_common/poll_loop.h"
#include "tools/agent_common/service_client.h"

namespace zarn::agent_common {

// An agent's own work: the steps of one poll round, over state it keeps in memory.
class Agent {
 public:
  virtual ~Agent() = default;
  virtual std::vector<PollStep> steps() = 0;
};

// Builds the agent from its own flags, or says what is wrong with them. The agent keeps its own
// copy of the client.
using AgentFactory = std::function<Result<std::unique_ptr<Agent>>(const Flags&, const ServiceClient&)>;

// The process around an agent. Besides `ownFlags` every agent takes --server, --token (or the
// environment variable ZARN_SERVICE_TOKEN, which keeps the token out of the process list),
// --poll-ms and --timeout-ms. It logs "<name> starting", polls until SIGINT or SIGTERM, logs
// "<name> stopped" and returns 0; bad flags are one ERROR line and 2.
int agentMain(int argc, char** argv, std::string_view name, std::vector<FlagSpec> ownFlags,
              const AgentFactory& makeAgent);

}  // namespace zarn::agent_common
