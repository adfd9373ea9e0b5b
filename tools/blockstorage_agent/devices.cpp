/*
 * Supplies the host's block devices to the agent, either four fixed simulated disks or a list read
 * from a JSON file. loadDevices reads the file, decodes it, runs checkDevices and then clears the
 * fields the agent derives itself, so the inventory starts from membership alone.
 */
#include "tools/blockstorage_agent/devices.h"

#include <set>

#include "internal/core/file.h"
#include "internal/json/decode.h"
#include "tools/blockstorage_agent/storage_host.h"

namespace zarn::blockstorage_agent {
namespace {

// Stops at the first fault in list order, so a list with both a repeated id and a zero size
// reports only whichever comes first.
Status checkDevices(const std::vector<domain::BlockDevice>& devices) {
  if (devices.empty()) return fail("no devices listed");
  std::set<std::string> ids;
  for (const auto& device : devices) {
    if (device.StableID.empty()) return fail("a device has no stableId");
    if (!ids.insert(device.StableID).second)
      return fail("stableId \"" + device.StableID + "\" is listed twice");
    if (device.SizeBytes <= 0) return fail("device \"" + device.StableID + "\" needs a sizeBytes above 0");
  }
  return {};
}

domain::BlockDevice simulated(int index, const std::string& name, int64_t sizeGb) {
  domain::BlockDevice device;
  device.StableID = "sim-disk-" + std::to_string(index);
  device.DisplayName = "/dev/" + name;
  // The size is given in whole units and scaled by kBytesPerGb, so the four default disks differ
  // only in this factor of 20 or 50.
  device.SizeBytes = sizeGb * kBytesPerGb;
  device.Model = "zarn simulated disk";
  device.Serial = "SIM000" + std::to_string(index);
  return device;
}

}  // namespace

std::vector<domain::BlockDevice> defaultDevices() {
  return {simulated(1, "vdb", 20), simulated(2, "vdc", 20), simulated(3, "vdd", 50), simulated(4, "vde", 50)};
}

Result<std::vector<domain::BlockDevice>> loadDevices(const std::string& path) {
  auto text = readFile(path);
  if (!text) return wrapped("devices file", text.error());
  std::vector<domain::BlockDevice> devices;
  if (auto st = json::decodeBody(*text, devices); !st) return wrapped("devices file " + path, st.error());
  if (auto st = checkDevices(devices); !st) return wrapped("devices file " + path, st.error());
  // State, CurrentPoolID and LastSeenAt belong to the agent: inventory sets State and pool from
  // group membership, so any values written in the file are dropped here.
  for (auto& device : devices) {
    device.State.clear();
    device.CurrentPoolID.reset();
    device.LastSeenAt.clear();
  }
  return devices;
}

}  // namespace zarn::blockstorage_agent
