#pragma once

#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/domain/block_device.h"

namespace zarn::blockstorage_agent {

// The host this agent pretends to have when it is given no devices file: four disks of 20 and
// 50 GiB.
std::vector<domain::BlockDevice> defaultDevices();

// A JSON list of block devices in the inventory's own form, e.g.
//   [{"stableId": "wwn-0x5000c5001", "displayName": "/dev/sdb", "sizeBytes": 21474836480,
//     "model": "ST20000", "serial": "Z1"}]
// Each needs a stable id of its own and a size above 0; state and pool are this agent's to set.
Result<std::vector<domain::BlockDevice>> loadDevices(const std::string& path);

}  // namespace zarn::blockstorage_agent
