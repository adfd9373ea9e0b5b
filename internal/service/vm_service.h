#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/principal.h"
#include "internal/domain/vm.h"
#include "internal/service/event_service.h"
#include "internal/service/report_writes.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::service {

// Users' VMs and the compute agent's view of their twins. User operations change the "VM" row,
// queue a task for the handlers and journal an event; the passwords they hand back are empty,
// only the agent's two operations carry them.
class VMService {
 public:
  // FindAll lists at most this many VMs, the newest names first.
  static constexpr size_t kListLimit = 10;

  VMService(std::shared_ptr<store::dqlite::DB> db, const store::VMRepo& vmRepo, const store::TaskRepo& taskRepo,
            const EventService& eventSvc)
      : vmRepo_(vmRepo), writes_(db, taskRepo, eventSvc), reports_(std::move(db), taskRepo) {}

  // Only the input's Spec is read.
  Result<domain::VM> Create(const Context& ctx, const domain::VM& vm) const;
  // One VM per name (the best phase, then the newest), newest first, at most kListLimit.
  Result<std::vector<domain::VM>> FindAll(const Context& ctx) const;
  // A user VM the caller may see; twins read as not found, also for an administrator.
  Result<domain::VM> GetVM(const Context& ctx, std::string_view id) const;
  Result<domain::VM> Delete(const Context& ctx, std::string_view id) const;
  // Sets the observed state (port, phase, update time) of the row named by Status.ID.
  Result<domain::VM> UpdateVM(const Context& ctx, const domain::VM& vm) const;

  // For the compute agent: every twin with its password.
  Result<std::vector<domain::VM>> GetAllComputeVMs(const Context& ctx) const;
  // Folds one report of the agent into the twins and returns the twins it changed; a report that
  // changes nothing writes nothing.
  Result<std::vector<domain::VM>> UpdateComputeVMsBatch(const Context& ctx,
                                                        const std::vector<domain::VM>& reported) const;

 private:
  const store::VMRepo& vmRepo_;
  TaskedWrites writes_;
  ReportWrites reports_;
};

}  // namespace zarn::service
