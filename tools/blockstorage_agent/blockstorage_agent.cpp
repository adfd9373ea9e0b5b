#include "tools/blockstorage_agent/blockstorage_agent.h"

namespace zarn::blockstorage_agent {

Status BlockStorageAgent::pollOnce() {
  // Acting on part of the lists could undo what the missing part asks for: nothing is done.
  auto view = read();
  if (!view) return fail(view.error());
  state_.apply(*view);
  const Reports reports = state_.reports();
  // The server hears of nothing that a crash could make the agent forget.
  if (stateFile_) {
    if (auto st = stateFile_->save(reports); !st) return st;
  }
  return report(reports);
}

std::vector<agent_common::PollStep> BlockStorageAgent::steps() {
  return {{"storage", [this] { return pollOnce(); }}};
}

Result<ServerView> BlockStorageAgent::read() const {
  auto pools = client_.getList<domain::StoragePool>(kPoolsPath);
  if (!pools) return fail(pools.error());
  auto volumes = client_.getList<domain::PhysicalVolume>(kVolumesPath);
  if (!volumes) return fail(volumes.error());
  auto disks = client_.getList<domain::Disk>(kDisksPath);
  if (!disks) return fail(disks.error());
  return ServerView{std::move(*pools), std::move(*volumes), std::move(*disks)};
}

// Every list is sent every round: each is the agent's whole view, and the server finishes a
// removal only on a report, received after the removal was asked for, that leaves the object out.
// Devices go first, so that the pools now holding them are listed with them; volumes go before
// pools, so that when a deleted pool and its volumes are left out together, the volumes' tasks
// are queued first and find their rows before the pool's task removes them.
Status BlockStorageAgent::report(const Reports& reports) const {
  if (auto st = client_.putList(kInventoryPath, reports.inventory); !st) return st;
  if (auto st = client_.putList(kVolumesPath, reports.volumes); !st) return st;
  if (auto st = client_.putList(kPoolsPath, reports.pools); !st) return st;
  return client_.putList(kDisksPath, reports.disks);
}

}  // namespace zarn::blockstorage_agent
