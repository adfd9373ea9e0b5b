/*
 * Simulates a volume manager in memory: volume groups keyed by pool id, each mapping physical
 * volume ids to device stable ids and logical volume names to sizes. poolOfDevice_ records which
 * pool holds each device; join, removeMember and removeGroup keep it in step, and inventory reads
 * it to mark devices free or in a pool. A group's size is the sum of its members' device sizes,
 * and its free space is that minus its logical volumes. Members pass checkFree before join adds
 * them.
 */
#include "tools/blockstorage_agent/storage_host.h"

#include <numeric>
#include <set>

namespace zarn::blockstorage_agent {
namespace {

// Appended piece by piece: g++ 12 at -O3 sees overlapping copies in operator+ on temporaries that
// cannot happen (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

// Sums the size stored for each logical volume.
int64_t usedBytes(const VolumeGroup& group) {
  return std::accumulate(group.volumes.begin(), group.volumes.end(), int64_t(0),
                         [](int64_t sum, const auto& volume) { return sum + volume.second; });
}

}  // namespace

// Every check runs before groups_ is touched, so a refused call leaves no empty group behind.
Status StorageHost::createGroup(const std::string& poolID, const std::string& vgName,
                                const std::vector<GroupMember>& members) {
  if (groups_.contains(poolID)) return fail("pool " + poolID + " already has a volume group");
  for (const auto& [id, group] : groups_) {
    if (group.vgName == vgName) return fail("volume group " + quoted(vgName) + " exists");
  }
  if (members.empty()) return fail("volume group " + quoted(vgName) + " needs at least one device");
  if (auto st = checkFree(members); !st) return st;
  VolumeGroup& group = groups_[poolID];
  group.vgName = vgName;
  join(poolID, group, members);
  return {};
}

Status StorageHost::addMembers(const std::string& poolID, const std::vector<GroupMember>& members) {
  auto group = findGroup(poolID);
  if (!group) return fail(group.error());
  if (auto st = checkFree(members); !st) return st;
  join(poolID, **group, members);
  return {};
}

Status StorageHost::removeMember(const std::string& poolID, const std::string& volumeID) {
  auto group = findGroup(poolID);
  if (!group) return fail(group.error());
  auto member = (*group)->members.find(volumeID);
  if (member == (*group)->members.end()) return fail("physical volume " + volumeID + " is not in the group");
  // e.g. members of 20 and 50 GiB with 30 GiB in volumes: removing the 50 leaves 20 < 30 and is
  // refused; removing the 20 leaves 50 and is allowed.
  const int64_t remaining = sizeBytes(**group) - device(member->second)->SizeBytes;
  if (usedBytes(**group) > remaining) {
    return fail("cannot remove physical volume " + volumeID + ": " + std::to_string(usedBytes(**group)) +
                " bytes in use, " + std::to_string(remaining) + " would remain");
  }
  // Reads member->second, so it must come before the member is erased.
  poolOfDevice_.erase(member->second);
  (*group)->members.erase(member);
  return {};
}

Status StorageHost::removeGroup(const std::string& poolID) {
  auto group = findGroup(poolID);
  if (!group) return fail(group.error());
  // A group holding logical volumes is refused; otherwise its devices are released from
  // poolOfDevice_ before the group itself goes.
  if (!(*group)->volumes.empty()) {
    return fail("volume group " + quoted((*group)->vgName) + " still holds " +
                std::to_string((*group)->volumes.size()) + " logical volumes");
  }
  for (const auto& [volumeID, stableID] : (*group)->members) poolOfDevice_.erase(stableID);
  groups_.erase(poolID);
  return {};
}

Result<std::string> StorageHost::createVolume(const std::string& poolID, const std::string& lvName,
                                              int64_t sizeBytes) {
  auto group = findGroup(poolID);
  if (!group) return fail(group.error());
  VolumeGroup& vg = **group;
  if (lvName.empty()) return fail("logical volume name is empty");
  if (vg.volumes.contains(lvName))
    return fail("logical volume " + quoted(lvName) + " exists in " + quoted(vg.vgName));
  if (sizeBytes <= 0) return fail("logical volume " + quoted(lvName) + " needs a size above 0");
  // e.g. a 70 GiB group with 60 GiB used has 10 free, so a 12 GiB request fails.
  if (freeBytes(vg) < sizeBytes) {
    return fail("volume group " + quoted(vg.vgName) + " has " + std::to_string(freeBytes(vg)) +
                " bytes free, " + std::to_string(sizeBytes) + " needed");
  }
  vg.volumes[lvName] = sizeBytes;
  // e.g. group "quarn-fast" with volume "disk-d1" gives "/dev/quarn-fast/disk-d1".
  return "/dev/" + vg.vgName + "/" + lvName;
}

void StorageHost::removeVolume(const std::string& poolID, const std::string& lvName) {
  // Does nothing when the pool has no group or the volume is absent.
  if (auto group = findGroup(poolID)) (*group)->volumes.erase(lvName);
}

const VolumeGroup* StorageHost::group(const std::string& poolID) const {
  auto it = groups_.find(poolID);
  return it == groups_.end() ? nullptr : &it->second;
}

int64_t StorageHost::sizeBytes(const VolumeGroup& group) const {
  int64_t size = 0;
  // Each member is looked up by a linear scan of devices_.
  for (const auto& [volumeID, stableID] : group.members) size += device(stableID)->SizeBytes;
  return size;
}

int64_t StorageHost::freeBytes(const VolumeGroup& group) const { return sizeBytes(group) - usedBytes(group); }

const domain::BlockDevice* StorageHost::device(const std::string& stableID) const {
  for (const auto& device : devices_) {
    if (device.StableID == stableID) return &device;
  }
  return nullptr;
}

std::vector<domain::BlockDevice> StorageHost::inventory() const {
  std::vector<domain::BlockDevice> out = devices_;
  for (auto& device : out) {
    auto pool = poolOfDevice_.find(device.StableID);
    // CurrentPoolID is set only for devices in a pool; others keep the copied value.
    device.State = pool == poolOfDevice_.end() ? kDeviceFree : kDeviceInPool;
    if (pool != poolOfDevice_.end()) device.CurrentPoolID = pool->second;
  }
  return out;
}

Result<VolumeGroup*> StorageHost::findGroup(const std::string& poolID) {
  auto it = groups_.find(poolID);
  if (it == groups_.end()) return fail("pool " + poolID + " has no volume group");
  return &it->second;
}

Status StorageHost::checkFree(const std::vector<GroupMember>& members) const {
  std::set<std::string> seen;
  for (const auto& member : members) {
    if (!device(member.stableID))
      return fail("block device " + quoted(member.stableID) + " is not on this host");
    // Rejects a device already in any group and one listed twice in this call; the seen set is
    // needed because join records nothing until every member has passed.
    if (poolOfDevice_.contains(member.stableID) || !seen.insert(member.stableID).second) {
      return fail("block device " + quoted(member.stableID) + " is not free");
    }
  }
  return {};
}

void StorageHost::join(const std::string& poolID, VolumeGroup& group,
                       const std::vector<GroupMember>& members) {
  for (const auto& member : members) {
    group.members[member.volumeID] = member.stableID;
    poolOfDevice_[member.stableID] = poolID;
  }
}

}  // namespace zarn::blockstorage_agent
