// The compute agent simulator: runs the server's VMs and attaches their disks, in memory.

#include "tools/agent_common/agent_main.h"
#include "tools/compute_agent/compute_agent.h"

using namespace zarn;

int main(int argc, char** argv) {
  // Extra flags, with their defaults given as text, beside those agentMain handles itself.
  const std::vector<agent_common::FlagSpec> flags{
      {"provision-delay-ms", "2000", "time a VM takes to start"},
      {"first-port", "22000", "lowest port handed to a VM"},
  };
  return agent_common::agentMain(
      argc, argv, "compute agent", flags,
      [](const agent_common::Flags& flags,
         const agent_common::ServiceClient& client) -> Result<std::unique_ptr<agent_common::Agent>> {
        // Each flag is parsed in turn, and the first failure becomes the factory's error, so no
        // agent is built. first-port must lie in 1..65535.
        auto delay = flags.millis("provision-delay-ms", 0);
        if (!delay) return fail(delay.error());
        auto firstPort = flags.integer("first-port", 1, 65535);
        if (!firstPort) return fail(firstPort.error());
        // The const client is copied into the agent's by-value parameter.
        return std::make_unique<compute_agent::ComputeAgent>(
            client, compute_agent::ComputeOptions{.provisionDelay = *delay, .firstPort = *firstPort});
      });
}
