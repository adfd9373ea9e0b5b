#include "tools/blockstorage_agent/blockstorage_state.h"

#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"

namespace zarn::blockstorage_agent {
namespace {

const log::Logger& logger() { return log::defaultLogger(); }

// Rows with an owner are the agent-facing copies; the user's rows carry none.
std::map<std::string, const domain::Disk*> diskTwins(const std::vector<domain::Disk>& disks) {
  std::map<std::string, const domain::Disk*> twins;
  for (const auto& disk : disks) {
    if (disk.OwnerID) twins[disk.Status.ID] = &disk;
  }
  return twins;
}

std::set<std::string> userPoolIDs(const std::vector<domain::StoragePool>& pools) {
  std::set<std::string> ids;
  for (const auto& pool : pools) {
    if (!pool.OwnerID) ids.insert(pool.Status.ID);
  }
  return ids;
}

// The pool's own physical volumes in `phase`, as devices to join or leave its group.
std::vector<GroupMember> volumesIn(const std::vector<domain::PhysicalVolume>& volumes,
                                   const std::string& poolID, std::string_view phase) {
  std::vector<GroupMember> members;
  for (const auto& volume : volumes) {
    if (!volume.OwnerID && volume.Spec.PoolID == poolID && volume.Status.Phase == phase) {
      members.push_back({volume.Status.ID, volume.Spec.StableID});
    }
  }
  return members;
}

std::optional<std::string> errorText(const Status& st) {
  if (st) return std::nullopt;
  return st.error().message();
}

}  // namespace

void BlockStorageState::apply(const ServerView& view) {
  const auto twins = diskTwins(view.disks);
  removeVolumes(twins);
  removeVanishedPools(userPoolIDs(view.pools));
  for (const auto& pool : view.pools) {
    if (!pool.OwnerID) applyPool(pool, view.volumes);
  }
  createVolumes(twins);
}

// A disk being deleted, or one whose row is gone, loses its volume.
void BlockStorageState::removeVolumes(const std::map<std::string, const domain::Disk*>& twins) {
  std::vector<std::string> gone;
  for (const auto& [id, disk] : disks_) {
    auto twin = twins.find(id);
    if (twin == twins.end() || twin->second->Status.Phase == domain::PhaseDeleting) gone.push_back(id);
  }
  for (const auto& id : gone) dropDisk(id);
}

void BlockStorageState::dropDisk(const std::string& diskID) {
  const DiskRecord& disk = disks_.at(diskID);
  if (disk.phase == domain::PhaseDone) {
    host_.removeVolume(disk.poolID, disk.lvName);
    logger().info("logical volume removed", {{"disk", diskID}, {"lv", disk.lvName}});
  }
  disks_.erase(diskID);
}

// A pool whose row is gone takes its volumes and group with it.
void BlockStorageState::removeVanishedPools(const std::set<std::string>& listed) {
  std::vector<std::string> gone;
  for (const auto& [id, pool] : pools_) {
    if (!listed.contains(id)) gone.push_back(id);
  }
  for (const auto& poolID : gone) {
    std::erase_if(disks_, [&](const auto& disk) {
      if (disk.second.poolID != poolID) return false;
      host_.removeVolume(poolID, disk.second.lvName);
      return true;
    });
    if (host_.group(poolID)) host_.removeGroup(poolID);
    pools_.erase(poolID);
    logger().info("volume group removed", {{"pool", poolID}});
  }
}

void BlockStorageState::applyPool(const domain::StoragePool& pool,
                                  const std::vector<domain::PhysicalVolume>& volumes) {
  const std::string& id = pool.Status.ID;
  const std::string& phase = pool.Status.Phase;
  if (phase == domain::PhaseProcessing && !pools_.contains(id)) return buildPool(pool, volumes);
  if (!host_.group(id)) {
    // Nothing was built: a pool that failed to build only waits for its deletion.
    if (phase == domain::PhaseDeleting) pools_.erase(id);
    return;
  }
  if (phase == domain::PhaseExtending) return extendPool(id, volumes);
  if (phase == domain::PhaseReducing) return reducePool(id, volumes);
  if (phase == domain::PhaseDeleting) return deletePool(id);
}

void BlockStorageState::buildPool(const domain::StoragePool& pool,
                                  const std::vector<domain::PhysicalVolume>& volumes) {
  const std::string& id = pool.Status.ID;
  const auto st = host_.createGroup(id, pool.Spec.VgName, volumesIn(volumes, id, domain::PhaseCreated));
  pools_[id] = PoolRecord{.name = pool.Spec.Name,
                          .vgName = pool.Spec.VgName,
                          .phase = std::string(st ? domain::PhaseDone : kPhaseFailed),
                          .error = errorText(st)};
  if (!st) return logger().warn("volume group not built", {{"pool", id}, {"err", st.error()}});
  logger().info("volume group built", {{"pool", id}, {"vg", pool.Spec.VgName}});
}

// A refused change leaves the group as it was and says why in the pool's error.
void BlockStorageState::extendPool(const std::string& poolID,
                                   const std::vector<domain::PhysicalVolume>& volumes) {
  std::vector<GroupMember> added;
  for (auto& member : volumesIn(volumes, poolID, domain::PhaseCreated)) {
    if (!host_.group(poolID)->members.contains(member.volumeID)) added.push_back(std::move(member));
  }
  const auto st = host_.addMembers(poolID, added);
  pools_[poolID].error = errorText(st);
  if (!st) return logger().warn("volume group not extended", {{"pool", poolID}, {"err", st.error()}});
  logger().info("volume group extended", {{"pool", poolID}, {"devices", added.size()}});
}

void BlockStorageState::reducePool(const std::string& poolID,
                                   const std::vector<domain::PhysicalVolume>& volumes) {
  Status st;
  for (const auto& member : volumesIn(volumes, poolID, domain::PhaseRemoving)) {
    if (!host_.group(poolID)->members.contains(member.volumeID)) continue;  // never joined
    st = host_.removeMember(poolID, member.volumeID);
    if (!st) break;
    logger().info("physical volume removed", {{"pool", poolID}, {"volume", member.volumeID}});
  }
  pools_[poolID].error = errorText(st);
  if (!st) logger().warn("volume group not reduced", {{"pool", poolID}, {"err", st.error()}});
}

// The group goes once its last volume has gone; until then the pool is reported as deleting.
void BlockStorageState::deletePool(const std::string& poolID) {
  if (!host_.removeGroup(poolID)) {
    pools_[poolID].phase = domain::PhaseDeleting;
    return;
  }
  pools_.erase(poolID);
  logger().info("volume group removed", {{"pool", poolID}});
}

void BlockStorageState::createVolumes(const std::map<std::string, const domain::Disk*>& twins) {
  for (const auto& [id, twin] : twins) {
    if (twin->Status.Phase != domain::PhaseCreated || disks_.contains(id)) continue;
    DiskRecord disk{.name = twin->Spec.Name,
                    .poolID = twin->Spec.PoolID,
                    .lvName = twin->Status.LvName,
                    .sizeGb = twin->Spec.SizeGb};
    auto path = host_.createVolume(disk.poolID, disk.lvName, disk.sizeGb * kBytesPerGb);
    disk.phase = path ? domain::PhaseDone : kPhaseFailed;
    if (path) {
      disk.devicePath = *path;
      logger().info("logical volume created", {{"disk", id}, {"path", *path}});
    } else {
      logger().warn("logical volume not created", {{"disk", id}, {"err", path.error()}});
    }
    disks_[id] = std::move(disk);
  }
}

Reports BlockStorageState::reports() const {
  Reports out;
  out.inventory = host_.inventory();
  for (const auto& [poolID, record] : pools_) {
    domain::StoragePool pool{.Spec = {.Name = record.name, .Type = "lvm", .VgName = record.vgName},
                             .Status = {.Phase = record.phase, .ErrorMessage = record.error},
                             .OwnerID = poolID};
    if (const VolumeGroup* group = host_.group(poolID)) {
      pool.Status.SizeBytes = host_.sizeBytes(*group);
      pool.Status.FreeBytes = host_.freeBytes(*group);
      for (const auto& [volumeID, stableID] : group->members) {
        const domain::BlockDevice* device = host_.device(stableID);
        out.volumes.push_back(
            {.Spec = {.PoolID = poolID, .StableID = stableID, .DisplayName = device->DisplayName},
             .Status = {.SizeBytes = device->SizeBytes, .Phase = std::string(domain::PhaseDone)},
             .OwnerID = volumeID});
      }
    }
    out.pools.push_back(std::move(pool));
  }
  for (const auto& [diskID, record] : disks_) {
    domain::Disk disk{
        .Spec = {.Name = record.name, .SizeGb = record.sizeGb, .PoolID = record.poolID},
        .Status = {.Phase = record.phase, .DevicePath = record.devicePath, .LvName = record.lvName},
        .OwnerID = diskID};
    if (record.devicePath) disk.Status.SizeGb = record.sizeGb;
    out.disks.push_back(std::move(disk));
  }
  return out;
}

}  // namespace zarn::blockstorage_agent
