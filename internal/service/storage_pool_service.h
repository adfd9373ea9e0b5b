#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/keyed_lock.h"
#include "internal/core/page.h"
#include "internal/domain/storage_pool.h"
#include "internal/service/event_service.h"
#include "internal/service/report_writes.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/block_device_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// Storage pools: volume groups the block-storage agent builds from free host devices. Each pool
// is a logical row (the desired state, written here) and, while the agent reports it, an owned
// row with the agent's latest view, whose size, phase and error are copied into the logical one.
// Pools belong to no project: every caller sees and changes every pool.
class StoragePoolService {
 public:
  StoragePoolService(std::shared_ptr<store::dqlite::DB> db, const store::StoragePoolRepo& poolRepo,
                     const store::PhysicalVolumeRepo& pvRepo, const store::BlockDeviceRepo& blockDeviceRepo,
                     const store::DiskRepo& diskRepo, const store::TaskRepo& taskRepo,
                     const EventService& eventSvc)
      : poolRepo_(poolRepo),
        pvRepo_(pvRepo),
        blockDeviceRepo_(blockDeviceRepo),
        diskRepo_(diskRepo),
        writes_(db, taskRepo, eventSvc),
        reports_(std::move(db), taskRepo) {}

  // A pool of the given name from the devices in InitialPVs; the VG name is derived from
  // the name, a requested one is not read.
  Result<domain::StoragePool> Create(const Context& ctx, const domain::StoragePoolSpec& spec) const;
  // The logical pools, oldest first.
  Result<std::vector<domain::StoragePool>> FindAll(const Context& ctx) const;
  // A page of the same pools, oldest first.
  Result<Page<domain::StoragePool>> FindPage(const Context& ctx, const PageRequest& request) const;
  // Any pool row, logical or owned.
  Result<domain::StoragePool> GetByID(const Context& ctx, std::string_view id) const;
  Result<domain::StoragePool> Extend(const Context& ctx, std::string_view id,
                                     const std::vector<std::string>& stableIDs) const;
  // Asks for the removal of one of the pool's volumes.
  Result<domain::StoragePool> Reduce(const Context& ctx, std::string_view id, std::string_view pvID) const;
  Result<domain::StoragePool> Delete(const Context& ctx, std::string_view id) const;

  // For the agent: every logical pool, oldest first, then every owned one.
  Result<std::vector<domain::StoragePool>> GetAllForSync(const Context& ctx) const;
  // Folds one report of the agent, its whole view, into the owned and logical rows; a report that
  // changes nothing writes nothing.
  Status SyncOwnedPools(const Context& ctx, const std::vector<domain::StoragePool>& reported) const;

 private:
  // The inventory rows of the devices, each free and held by no volume row, in the given order.
  Result<std::vector<store::BlockDeviceEntityHost>> claimableDevices(
      const Context& ctx, const std::vector<std::string>& stableIDs, bool showState) const;
  // Saves the pool, the volumes, a task for the named row and the journal entry in one
  // transaction, once `guard` passes on it.
  Status commit(const Context& ctx, const store::StoragePoolEntity& pool,
                const std::vector<store::PhysicalVolumeEntity>& volumes, std::string_view taskResource,
                const std::string& taskRowID, const EventEntry& entry, const WriteGuard& guard = {}) const;

  const store::StoragePoolRepo& poolRepo_;
  const store::PhysicalVolumeRepo& pvRepo_;
  const store::BlockDeviceRepo& blockDeviceRepo_;
  const store::DiskRepo& diskRepo_;
  TaskedWrites writes_;
  ReportWrites reports_;
  // Creations and extensions check devices and names, then write, one at a time: two of them at
  // once could otherwise both take one device or one name.
  mutable KeyedLock claims_;
};

}  // namespace zarn::service
