/*
 * Maps ids to record names for display. Each relatedNames overload collects the pool, VM or disk
 * ids its records point to, and learnNames fills a Names object from the API. Names::of falls back
 * to the id itself when no name was learned.
 */
#include "tools/zarnctl/names.h"

#include "tools/zarnctl/kinds.h"

namespace zarn::zarnctl {
namespace {

// Names every record of the kind's list, then reads those of `ids` the list left out one by one:
// a list may show only the newest records.
template <typename Record>
void learnNames(const API& api, const ResourceKind<Record>& kind, const std::set<std::string>& ids,
                Names& names) {
  // No ids means no requests are made at all.
  if (ids.empty()) return;
  // A failed list request is not an error; the reads by id below still run.
  if (auto all = api.get<std::vector<Record>>(kind.path)) {
    for (const auto& record : *all) names.add(record.Status.ID, record.Spec.Name);
  }
  for (const auto& id : ids) {
    if (names.knows(id)) continue;
    // A record that cannot be read stays unnamed and is shown as its id.
    if (auto record = api.get<Record>(itemPath(kind, id))) names.add(id, record->Spec.Name);
  }
}

}  // namespace

std::string Names::of(const std::string& id) const {
  const auto it = byID_.find(id);
  return it == byID_.end() ? id : it->second;
}

Names relatedNames(const API& api, const std::vector<domain::Disk>& disks) {
  std::set<std::string> pools;
  for (const auto& disk : disks) {
    if (!disk.Spec.PoolID.empty()) pools.insert(disk.Spec.PoolID);
  }
  Names names;
  learnNames(api, kPools, pools, names);
  return names;
}

Names relatedNames(const API& api, const std::vector<domain::Attachment>& attachments) {
  std::set<std::string> vms, disks;
  for (const auto& attachment : attachments) {
    vms.insert(attachment.Spec.VMID);
    disks.insert(attachment.Spec.DiskID);
  }
  Names names;
  learnNames(api, kVMs, vms, names);
  learnNames(api, kDisks, disks, names);
  return names;
}

Names relatedNames(const API& api, const std::vector<domain::BlockDevice>& devices) {
  std::set<std::string> pools;
  for (const auto& device : devices) {
    // Only devices that are currently in a pool contribute an id.
    if (device.CurrentPoolID) pools.insert(*device.CurrentPoolID);
  }
  Names names;
  learnNames(api, kPools, pools, names);
  return names;
}

}  // namespace zarn::zarnctl
