#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/core/time.h"
#include "internal/domain/block_device.h"
#include "internal/store/block_device_repo.h"

namespace zarn::service {

// The host's block devices as the block-storage agent last reported them. Nothing here changes
// a device on its own: state and pool are exactly what the agent said.
class BlockDeviceService {
 public:
  explicit BlockDeviceService(const store::BlockDeviceRepo& repo) : repo_(repo) {}

  // Replaces the whole inventory at once when a device's reported fields differ from the stored
  // ones; every device is stamped with the time of this report (a reported lastSeenAt is
  // ignored). On failure the previous inventory stays. A report that changes nothing writes
  // nothing: its arrival is only remembered for List.
  Status ReplaceInventory(const Context& ctx, const std::vector<domain::BlockDevice>& reported) const;
  // Ordered by display name. lastSeenAt is the arrival of the latest report: the stored time, or
  // the later one of an unchanged report since this service was built.
  Result<std::vector<domain::BlockDevice>> List(const Context& ctx) const;
  // A page of the same devices in the same order.
  Result<Page<domain::BlockDevice>> ListPage(const Context& ctx, const PageRequest& request) const;

 private:
  void noteArrival(Time at) const;
  // The device as listed: seen no earlier than the latest report arrived.
  domain::BlockDevice seenByLatestReport(store::BlockDeviceEntityHost row) const;

  const store::BlockDeviceRepo& repo_;
  // When the latest report arrived, in nanoseconds since the epoch; 0 before the first. Kept in
  // memory so that an unchanged inventory is not written again only to renew its time; after a
  // restart the stored time shows until the next report. The one thing in a service that changes
  // after start-up.
  mutable std::atomic<int64_t> latestArrival_{0};
};

}  // namespace zarn::service
