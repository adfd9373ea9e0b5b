#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/domain/block_device.h"

namespace zarn::blockstorage_agent {

// A device's state in the inventory: "free" may join a pool; a member of a volume group is
// "in-pool" and names its pool.
inline constexpr std::string_view kDeviceFree = "free";
inline constexpr std::string_view kDeviceInPool = "in-pool";
inline constexpr int64_t kBytesPerGb = int64_t(1) << 30;

// A device joining a volume group as the physical volume the server knows by `volumeID`.
struct GroupMember {
  std::string volumeID;
  std::string stableID;
};

struct VolumeGroup {
  std::string vgName;
  std::map<std::string, std::string> members;  // physical volume id → device stable id
  std::map<std::string, int64_t> volumes;      // logical volume name → size in bytes
};

// The host's block devices with the volume groups and logical volumes built on them, kept in
// memory. Each change checks what the volume manager would and is made whole or not at all:
// only free devices join a group, a group gives up a device only while the rest holds its
// volumes, and a volume needs room in its group.
class StorageHost {
 public:
  explicit StorageHost(std::vector<domain::BlockDevice> devices) : devices_(std::move(devices)) {}

  // Groups are known by the id of the pool they serve.
  Status createGroup(const std::string& poolID, const std::string& vgName,
                     const std::vector<GroupMember>& members);
  Status addMembers(const std::string& poolID, const std::vector<GroupMember>& members);
  Status removeMember(const std::string& poolID, const std::string& volumeID);
  Status removeGroup(const std::string& poolID);
  // Answers the new volume's device path, "/dev/<vg>/<lv>".
  Result<std::string> createVolume(const std::string& poolID, const std::string& lvName, int64_t sizeBytes);
  void removeVolume(const std::string& poolID, const std::string& lvName);

  const VolumeGroup* group(const std::string& poolID) const;
  int64_t sizeBytes(const VolumeGroup& group) const;
  int64_t freeBytes(const VolumeGroup& group) const;
  const domain::BlockDevice* device(const std::string& stableID) const;
  // Every device in the order given, "free" or "in-pool" with the pool it serves.
  std::vector<domain::BlockDevice> inventory() const;

 private:
  Result<VolumeGroup*> findGroup(const std::string& poolID);
  Status checkFree(const std::vector<GroupMember>& members) const;
  void join(const std::string& poolID, VolumeGroup& group, const std::vector<GroupMember>& members);

  std::vector<domain::BlockDevice> devices_;
  std::map<std::string, std::string> poolOfDevice_;  // device stable id → pool id, members only
  std::map<std::string, VolumeGroup> groups_;        // by pool id
};

}  // namespace zarn::blockstorage_agent
