#include "tools/blockstorage_agent/blockstorage_agent.h"

#include "tools/blockstorage_agent/report_changes.h"

namespace zarn::blockstorage_agent {

Status BlockStorageAgent::pollOnce() {
  // Acting on part of the lists could undo what the missing part asks for: nothing is done.
  auto view = read();
  if (!view) return fail(view.error());
  state_.apply(*view);
  return report(state_.reports(), *view);
}

std::vector<agent::PollStep> BlockStorageAgent::steps() {
  return {{"storage", [this] { return pollOnce(); }}};
}

Result<ServerView> BlockStorageAgent::read() const {
  ServerView view;
  auto pools = client_.getList<domain::StoragePool>(kPoolsPath);
  if (!pools) return fail(pools.error());
  auto volumes = client_.getList<domain::PhysicalVolume>(kVolumesPath);
  if (!volumes) return fail(volumes.error());
  auto disks = client_.getList<domain::Disk>(kDisksPath);
  if (!disks) return fail(disks.error());
  return ServerView{std::move(*pools), std::move(*volumes), std::move(*disks)};
}

// The inventory is sent every round; it carries no phase the server could have changed since.
// Volumes go before pools: when a deleted pool and its volumes are left out together, the
// volumes' tasks are queued first and find their rows before the pool's task removes them.
Status BlockStorageAgent::report(const Reports& reports, const ServerView& read) const {
  if (auto st = client_.putList(kInventoryPath, reports.inventory); !st) return st;
  if (volumesChanged(reports.volumes, read.volumes)) {
    if (auto st = client_.putList(kVolumesPath, reports.volumes); !st) return st;
  }
  if (poolsChanged(reports.pools, read.pools)) {
    if (auto st = client_.putList(kPoolsPath, reports.pools); !st) return st;
  }
  if (!disksChanged(reports.disks, read.disks)) return {};
  return client_.putList(kDisksPath, reports.disks);
}

}  // namespace zarn::blockstorage_agent
