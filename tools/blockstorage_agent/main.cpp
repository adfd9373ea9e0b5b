// The block-storage agent simulator: builds pools, physical and logical volumes in memory from
// a host's devices.

#include "tools/agent_common/agent_main.h"
#include "tools/blockstorage_agent/blockstorage_agent.h"
#include "tools/blockstorage_agent/devices.h"

using namespace zarn;

namespace {

// The host as the file left it, or a fresh one when there is no file yet.
Result<std::unique_ptr<agent_common::Agent>> withStateFile(const agent_common::ServiceClient& client,
                                                           std::vector<domain::BlockDevice> devices,
                                                           const std::string& path) {
  blockstorage_agent::StateFile file(path);
  auto saved = file.read();
  // A missing file is not an error here: read yields an empty optional and a fresh state is built
  // below; any other read or decode failure ends startup.
  if (!saved) return fail(saved.error());
  // Both branches yield a Result, so a saved view that restore cannot rebuild onto these devices
  // fails startup with the path attached.
  auto state = *saved ? blockstorage_agent::BlockStorageState::restore(std::move(devices), **saved)
                      : blockstorage_agent::BlockStorageState(std::move(devices));
  if (!state) return wrapped("state file " + path, state.error());
  return std::make_unique<blockstorage_agent::BlockStorageAgent>(client, std::move(*state), std::move(file));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<agent_common::FlagSpec> flags{
      {"devices", "", "JSON file listing the host's block devices (four simulated disks without it)"},
      {"state-file", "", "file keeping the host's groups and volumes across restarts (none without it)"},
  };
  return agent_common::agentMain(
      argc, argv, "blockstorage agent", flags,
      [](const agent_common::Flags& flags,
         const agent_common::ServiceClient& client) -> Result<std::unique_ptr<agent_common::Agent>> {
        // An empty --devices flag selects the four simulated disks; a file that fails to load
        // stops startup before any state is built.
        auto devices = flags.text("devices").empty()
                           ? Result<std::vector<domain::BlockDevice>>(blockstorage_agent::defaultDevices())
                           : blockstorage_agent::loadDevices(flags.text("devices"));
        if (!devices) return fail(devices.error());
        // Without --state-file nothing is persisted, so groups and volumes start empty on every
        // restart.
        if (flags.text("state-file").empty()) {
          return std::make_unique<blockstorage_agent::BlockStorageAgent>(
              client, blockstorage_agent::BlockStorageState(std::move(*devices)));
        }
        return withStateFile(client, std::move(*devices), flags.text("state-file"));
      });
}
