#include "tools/blockstorage_agent/blockstorage_state.h"

#include <algorithm>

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

// The pool's own physical volumes in `phase`, as devices to join its group.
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

// Every record of the agent's reports names the server's row it stands for.
Status checkOwners(const Reports& saved) {
  const auto named = [](const auto& records) {
    return std::ranges::all_of(records, [](const auto& record) { return record.OwnerID.has_value(); });
  };
  if (named(saved.volumes) && named(saved.pools) && named(saved.disks)) return {};
  return fail("a saved record names no ownerId");
}

}  // namespace

Result<BlockStorageState> BlockStorageState::restore(std::vector<domain::BlockDevice> devices,
                                                     const Reports& saved) {
  BlockStorageState state(std::move(devices));
  if (auto st = checkOwners(saved); !st) return fail(st.error());
  if (auto st = state.restorePools(saved); !st) return fail(st.error());
  if (auto st = state.restoreDisks(saved.disks); !st) return fail(st.error());
  return state;
}

// A pool reported "FAILED" never got a group; any other has one, of the volumes reported "DONE".
Status BlockStorageState::restorePools(const Reports& saved) {
  std::map<std::string, std::vector<GroupMember>> members;  // by pool id
  for (const auto& volume : saved.volumes) {
    if (volume.Status.Phase == domain::PhaseDone) {
      members[volume.Spec.PoolID].push_back({*volume.OwnerID, volume.Spec.StableID});
      continue;
    }
    refused_[*volume.OwnerID] = RefusedVolume{.poolID = volume.Spec.PoolID,
                                              .stableID = volume.Spec.StableID,
                                              .displayName = volume.Spec.DisplayName,
                                              .error = volume.Status.ErrorMessage.value_or("")};
  }
  for (const auto& pool : saved.pools) {
    const std::string& id = *pool.OwnerID;
    if (pool.Status.Phase != kPhaseFailed) {
      if (auto st = host_.createGroup(id, pool.Spec.VgName, members[id]); !st) {
        return wrapped("restore pool " + id, st.error());
      }
    }
    pools_[id] = PoolRecord{.name = pool.Spec.Name,
                            .vgName = pool.Spec.VgName,
                            .phase = pool.Status.Phase,
                            .error = pool.Status.ErrorMessage};
  }
  return {};
}

Status BlockStorageState::restoreDisks(const std::vector<domain::Disk>& disks) {
  for (const auto& saved : disks) {
    DiskRecord disk{.name = saved.Spec.Name,
                    .poolID = saved.Spec.PoolID,
                    .lvName = saved.Status.LvName,
                    .sizeGb = saved.Spec.SizeGb,
                    .phase = saved.Status.Phase,
                    .devicePath = saved.Status.DevicePath,
                    .error = saved.Status.ErrorMessage};
    if (disk.phase == domain::PhaseDone) {
      auto path = host_.createVolume(disk.poolID, disk.lvName, disk.sizeGb * kBytesPerGb);
      if (!path) return wrapped("restore disk " + *saved.OwnerID, path.error());
    }
    disks_[*saved.OwnerID] = std::move(disk);
  }
  return {};
}

void BlockStorageState::apply(const ServerView& view) {
  const auto twins = diskTwins(view.disks);
  removeVolumes(twins);
  removeVanishedPools(userPoolIDs(view.pools));
  for (const auto& pool : view.pools) {
    if (!pool.OwnerID) applyPool(pool, view.volumes);
  }
  applyVolumes(view.volumes);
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
    forgetPool(poolID);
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

// Each volume of a pool this agent has: one in "CREATED" joins its group, one in "REMOVING"
// leaves it. A pool being deleted takes no new devices and gives none up on its own.
void BlockStorageState::applyVolumes(const std::vector<domain::PhysicalVolume>& volumes) {
  std::set<std::string> listed;
  for (const auto& volume : volumes) {
    if (volume.OwnerID) continue;
    listed.insert(volume.Status.ID);
    auto pool = pools_.find(volume.Spec.PoolID);
    const VolumeGroup* group = host_.group(volume.Spec.PoolID);
    if (pool == pools_.end() || !group || pool->second.phase == domain::PhaseDeleting) continue;
    const bool member = group->members.contains(volume.Status.ID);
    if (volume.Status.Phase == domain::PhaseCreated && !member && !refused_.contains(volume.Status.ID)) {
      joinPool(volume);
    } else if (volume.Status.Phase == domain::PhaseRemoving) {
      refused_.erase(volume.Status.ID);  // never joined: leaving it out ends its removal
      if (member) leavePool(volume);
    }
  }
  std::erase_if(refused_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

// A device that cannot join (not on this host, or taken) makes the volume "FAILED"; it is not
// tried again, since the server would list it "CREATED" until that report arrives.
void BlockStorageState::joinPool(const domain::PhysicalVolume& volume) {
  const std::string& poolID = volume.Spec.PoolID;
  const auto st = host_.addMembers(poolID, {{volume.Status.ID, volume.Spec.StableID}});
  recordOutcome(poolID, st, "physical volume not added");
  if (!st) {
    refused_[volume.Status.ID] = RefusedVolume{.poolID = poolID,
                                               .stableID = volume.Spec.StableID,
                                               .displayName = volume.Spec.DisplayName,
                                               .error = st.error().message()};
    return;
  }
  logger().info("physical volume added", {{"pool", poolID}, {"volume", volume.Status.ID}});
}

// A device leaves only while the rest of the group holds its logical volumes; until then the
// removal is tried again every round.
void BlockStorageState::leavePool(const domain::PhysicalVolume& volume) {
  const std::string& poolID = volume.Spec.PoolID;
  const auto st = host_.removeMember(poolID, volume.Status.ID);
  recordOutcome(poolID, st, "physical volume not removed");
  if (st) logger().info("physical volume removed", {{"pool", poolID}, {"volume", volume.Status.ID}});
}

// A refusal is the pool's error until a later change succeeds; it is logged when it is new, so
// a removal that waits for room leaves one line, not one a round.
void BlockStorageState::recordOutcome(const std::string& poolID, const Status& st, std::string_view refused) {
  PoolRecord& pool = pools_.at(poolID);
  const auto error = errorText(st);
  if (error && error != pool.error) logger().warn(refused, {{"pool", poolID}, {"err", st.error()}});
  pool.error = error;
}

// The group goes once its last volume has gone; until then the pool is reported as deleting.
void BlockStorageState::deletePool(const std::string& poolID) {
  if (!host_.removeGroup(poolID)) {
    pools_[poolID].phase = domain::PhaseDeleting;
    return;
  }
  forgetPool(poolID);
}

// The group is gone: the pool and the volumes that never joined it are left out from now on.
void BlockStorageState::forgetPool(const std::string& poolID) {
  pools_.erase(poolID);
  std::erase_if(refused_, [&](const auto& entry) { return entry.second.poolID == poolID; });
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
      disk.error = path.error().message();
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
  for (const auto& [volumeID, volume] : refused_) {
    out.volumes.push_back(
        {.Spec = {.PoolID = volume.poolID, .StableID = volume.stableID, .DisplayName = volume.displayName},
         .Status = {.Phase = std::string(kPhaseFailed), .ErrorMessage = volume.error},
         .OwnerID = volumeID});
  }
  for (const auto& [diskID, record] : disks_) {
    domain::Disk disk{.Spec = {.Name = record.name, .SizeGb = record.sizeGb, .PoolID = record.poolID},
                      .Status = {.Phase = record.phase,
                                 .DevicePath = record.devicePath,
                                 .LvName = record.lvName,
                                 .ErrorMessage = record.error},
                      .OwnerID = diskID};
    if (record.devicePath) disk.Status.SizeGb = record.sizeGb;
    out.disks.push_back(std::move(disk));
  }
  return out;
}

}  // namespace zarn::blockstorage_agent
