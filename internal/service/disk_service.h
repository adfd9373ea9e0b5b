#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/domain/disk.h"
#include "internal/domain/principal.h"
#include "internal/service/event_service.h"
#include "internal/service/project_limits.h"
#include "internal/service/report_writes.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"

namespace zarn::service {

// Users' disks ("Disk" rows, scoped to the creator's project) and the block-storage agent's view
// of their twins ("BlockStorageDisk" rows). User operations change the user's row, queue a task
// for the handlers and journal an event; the agent reads every disk and reports its volumes.
class DiskService {
 public:
  DiskService(std::shared_ptr<store::dqlite::DB> db, const store::DiskRepo& diskRepo,
              const store::StoragePoolRepo& poolRepo, const store::TaskRepo& taskRepo,
              const EventService& eventSvc, ProjectLimits limits = {})
      : diskRepo_(diskRepo),
        poolRepo_(poolRepo),
        writes_(db, taskRepo, eventSvc),
        reports_(std::move(db), taskRepo),
        limits_(limits) {}

  // Reads the requested name, size and pool; the pool must be "DONE" when the disk is saved, and
  // the project below its limit of disks. The name is not checked here.
  Result<domain::Disk> Create(const Context& ctx, const domain::Disk& disk) const;
  // The users' disks the caller may see, of one pool when `poolID` is not empty.
  Result<std::vector<domain::Disk>> FindAllByPool(const Context& ctx, std::string_view poolID) const;
  // A page of the same disks, oldest first.
  Result<Page<domain::Disk>> FindPageByPool(const Context& ctx, std::string_view poolID,
                                            const PageRequest& request) const;
  // A visible user's disk of that name, else (only an administrator sees them) a twin of it.
  Result<domain::Disk> FindByName(const Context& ctx, std::string_view name) const;
  // True while a disk of that name exists in any project, visible to the caller or not: the
  // agent knows a disk only by its name, so a name is one logical volume for the whole host.
  Result<bool> NameTaken(const Context& ctx, std::string_view name) const;
  // A user's disk the caller may see; twins read as not found, also for an administrator.
  Result<domain::Disk> GetDiskByID(const Context& ctx, std::string_view id) const;
  // Sets the deletion time; the handlers remove the volume, then the rows.
  Result<domain::Disk> Delete(const Context& ctx, std::string_view id) const;

  // For the agent: every user's disk, then every twin.
  Result<std::vector<domain::Disk>> GetAllBlockStorageDisks(const Context& ctx) const;
  // Folds one report of the agent (one record per volume, matched by name) into the twins and
  // returns the twins it changed; a report that changes nothing writes nothing.
  Result<std::vector<domain::Disk>> SyncDisks(const Context& ctx,
                                              const std::vector<domain::Disk>& reported) const;

 private:
  // Within the disk's transaction: a pool's deletion, a transaction too, either sees the disk or
  // is seen here.
  Status checkPoolReady(const Context& ctx, store::dqlite::Tx& tx, const std::string& poolID) const;
  Result<std::vector<std::string>> unnamedToRevisit(const Context& ctx,
                                                    const std::unordered_set<std::string>& named) const;
  void dropRemovedTwins(std::vector<ReportWrites::Step>& steps, const Context& ctx,
                        const std::vector<store::DiskReportedState>& twins,
                        const std::unordered_set<std::string>& named) const;

  const store::DiskRepo& diskRepo_;
  const store::StoragePoolRepo& poolRepo_;
  TaskedWrites writes_;
  ReportWrites reports_;
  ProjectLimits limits_;
};

}  // namespace zarn::service
