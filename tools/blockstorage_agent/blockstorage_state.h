#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "tools/blockstorage_agent/storage_host.h"

namespace zarn::blockstorage_agent {

// The phase this agent reports for what it could not build; the server keeps it as it is.
inline constexpr std::string_view kPhaseFailed = "FAILED";

// What the server lists for the agent: the user's rows first, then the agent-facing copies.
struct ServerView {
  std::vector<domain::StoragePool> pools;
  std::vector<domain::PhysicalVolume> volumes;
  std::vector<domain::Disk> disks;
};

// The agent's whole view, one list per report route.
struct Reports {
  std::vector<domain::BlockDevice> inventory;
  std::vector<domain::PhysicalVolume> volumes;
  std::vector<domain::StoragePool> pools;
  std::vector<domain::Disk> disks;
};

// The block-storage agent's state: it carries out what the server's lists ask of the host and
// answers with everything it has. It neither talks to the server nor reads a clock.
class BlockStorageState {
 public:
  explicit BlockStorageState(std::vector<domain::BlockDevice> devices) : host_(std::move(devices)) {}

  // The state as it was when it made `saved` (its `reports()`, the inventory aside): the groups
  // with their members and logical volumes, the pools, disks and volumes it could not build. So
  // a restarted agent finds the host as the volume manager left it. Fails when `saved` does not
  // fit these devices.
  static Result<BlockStorageState> restore(std::vector<domain::BlockDevice> devices, const Reports& saved);

  // Logical volumes of removed disks go first, so that a pool waiting on them can go in the same
  // round; then pools are built or removed by their phase, and physical volumes join or leave
  // their pool by their own phase, whatever the pool's phase says (a report sent before the
  // server moved the pool on may have set it back to "DONE"); new logical volumes come last,
  // into pools built in the same round.
  void apply(const ServerView& view);
  // Whatever was removed is left out; that is how the server learns a removal has finished.
  Reports reports() const;

  const StorageHost& host() const { return host_; }

 private:
  struct PoolRecord {
    std::string name;
    std::string vgName;
    std::string phase;                 // "DONE", "FAILED", or "DELETING" while volumes remain
    std::optional<std::string> error;  // the last refusal, until a later change succeeds
  };
  // A physical volume that could not join its pool, reported "FAILED" until it leaves the list.
  struct RefusedVolume {
    std::string poolID;
    std::string stableID;
    std::string displayName;
    std::string error;
  };
  struct DiskRecord {
    std::string name;
    std::string poolID;
    std::string lvName;
    int64_t sizeGb = 0;
    std::string phase;  // "DONE" or "FAILED"
    std::optional<std::string> devicePath;
    std::optional<std::string> error;  // why the volume could not be built
  };

  void removeVolumes(const std::map<std::string, const domain::Disk*>& twins);
  void removeVanishedPools(const std::set<std::string>& listed);
  void applyPool(const domain::StoragePool& pool, const std::vector<domain::PhysicalVolume>& volumes);
  void buildPool(const domain::StoragePool& pool, const std::vector<domain::PhysicalVolume>& volumes);
  void deletePool(const std::string& poolID);
  void forgetPool(const std::string& poolID);
  void applyVolumes(const std::vector<domain::PhysicalVolume>& volumes);
  void joinPool(const domain::PhysicalVolume& volume);
  void leavePool(const domain::PhysicalVolume& volume);
  void recordOutcome(const std::string& poolID, const Status& st, std::string_view refused);
  void createVolumes(const std::map<std::string, const domain::Disk*>& twins);
  void dropDisk(const std::string& diskID);
  Status restorePools(const Reports& saved);
  Status restoreDisks(const std::vector<domain::Disk>& disks);

  StorageHost host_;
  std::map<std::string, PoolRecord> pools_;       // by the user's pool id
  std::map<std::string, DiskRecord> disks_;       // by the blockstorage disk's id
  std::map<std::string, RefusedVolume> refused_;  // by the physical volume's id
};

}  // namespace zarn::blockstorage_agent
