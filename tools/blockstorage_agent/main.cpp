// The block-storage agent simulator: builds pools, physical and logical volumes in memory from
// a host's devices.

#include "tools/agent_common/agent_main.h"
#include "tools/blockstorage_agent/blockstorage_agent.h"
#include "tools/blockstorage_agent/devices.h"

using namespace zarn;

int main(int argc, char** argv) {
  const std::vector<agent::FlagSpec> flags{
      {"devices", "", "JSON file listing the host's block devices (four simulated disks without it)"},
  };
  return agent::agentMain(
      argc, argv, "blockstorage agent", flags,
      [](const agent::Flags& flags,
         const agent::ServiceClient& client) -> Result<std::unique_ptr<agent::Agent>> {
        auto devices = flags.text("devices").empty()
                           ? Result<std::vector<domain::BlockDevice>>(blockstorage_agent::defaultDevices())
                           : blockstorage_agent::loadDevices(flags.text("devices"));
        if (!devices) return fail(devices.error());
        return std::make_unique<blockstorage_agent::BlockStorageAgent>(client, std::move(*devices));
      });
}
