#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/domain/physical_volume.h"
#include "internal/service/report_writes.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// Physical volumes: the devices of a pool. The pool service writes their logical rows; this
// one lists them and folds in the block-storage agent's reports, which keep an owned row per
// volume it has.
class PhysicalVolumeService {
 public:
  PhysicalVolumeService(std::shared_ptr<store::dqlite::DB> db, const store::PhysicalVolumeRepo& pvRepo,
                        const store::StoragePoolRepo& poolRepo, const store::TaskRepo& taskRepo)
      : pvRepo_(pvRepo), poolRepo_(poolRepo), reports_(std::move(db), taskRepo) {}

  // The pool's logical volumes; an unknown pool has none.
  Result<std::vector<domain::PhysicalVolume>> ListByPool(const Context& ctx, std::string_view poolID) const;
  // A page of the same volumes, oldest first.
  Result<Page<domain::PhysicalVolume>> ListPageByPool(const Context& ctx, std::string_view poolID,
                                                      const PageRequest& request) const;
  // For the agent: every logical volume, then every owned one.
  Result<std::vector<domain::PhysicalVolume>> GetAllForSync(const Context& ctx) const;
  // Folds one report of the agent, its whole view, into the owned and logical rows; a report that
  // changes nothing writes nothing.
  Status SyncOwnedPVs(const Context& ctx, const std::vector<domain::PhysicalVolume>& reported) const;

 private:
  const store::PhysicalVolumeRepo& pvRepo_;
  const store::StoragePoolRepo& poolRepo_;  // part of the wiring; no operation needs it yet
  ReportWrites reports_;
};

}  // namespace zarn::service
