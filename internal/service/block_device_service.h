#pragma once

#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/block_device.h"
#include "internal/store/block_device_repo.h"

namespace zarn::service {

// The host's block devices as the block-storage agent last reported them. Nothing here changes
// a device on its own: state and pool are exactly what the agent said.
class BlockDeviceService {
 public:
  explicit BlockDeviceService(const store::BlockDeviceRepo& repo) : repo_(repo) {}

  // Replaces the whole inventory at once; every device is stamped with the time of this report
  // (a reported lastSeenAt is ignored). On failure the previous inventory stays.
  Status ReplaceInventory(const Context& ctx, const std::vector<domain::BlockDevice>& reported) const;
  // Ordered by display name.
  Result<std::vector<domain::BlockDevice>> List(const Context& ctx) const;

 private:
  const store::BlockDeviceRepo& repo_;
};

}  // namespace zarn::service
