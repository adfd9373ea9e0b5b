#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "tools/agent_common/agent_main.h"
#include "tools/agent_common/service_client.h"
#include "tools/blockstorage_agent/blockstorage_state.h"
#include "tools/blockstorage_agent/state_file.h"

namespace zarn::blockstorage_agent {

inline constexpr std::string_view kInventoryPath = "/api/v1/block-device/_inventory";
inline constexpr std::string_view kPoolsPath = "/api/v1/storage-pool/bs/all";
inline constexpr std::string_view kVolumesPath = "/api/v1/physical-volume/bs/all";
inline constexpr std::string_view kDisksPath = "/api/v1/disk/bs/all";

// The block-storage agent against the server. A round reads pools, then volumes, then disks:
// the server writes a pool's volumes before it moves the pool to a phase that needs them, so a
// pool read first never finds its volumes missing. Then the agent acts and reports its whole
// view: devices, volumes, pools and disks.
class BlockStorageAgent : public agent_common::Agent {
 public:
  // With a state file, what the agent builds is saved there before it is reported.
  BlockStorageAgent(agent_common::ServiceClient client, BlockStorageState state,
                    std::optional<StateFile> stateFile = std::nullopt)
      : client_(std::move(client)), state_(std::move(state)), stateFile_(std::move(stateFile)) {}

  Status pollOnce();
  std::vector<agent_common::PollStep> steps() override;

 private:
  Result<ServerView> read() const;
  Status report(const Reports& reports) const;

  agent_common::ServiceClient client_;
  BlockStorageState state_;
  std::optional<StateFile> stateFile_;
};

}  // namespace zarn::blockstorage_agent
