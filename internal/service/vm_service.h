#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/domain/principal.h"
#include "internal/domain/vm.h"
#include "internal/service/event_service.h"
#include "internal/service/project_limits.h"
#include "internal/service/report_writes.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::service {

// UpdateVM refuses a phase that would leave the VM with no way forward; the error's own text says
// why.
extern const Error ErrPhaseRefused;

// Users' VMs and the compute agent's view of their twins. User operations change the "VM" row,
// queue a task for the handlers and journal an event; the passwords they hand back are empty,
// only the agent's two operations carry them.
class VMService {
 public:
  // FindAll lists at most this many VMs, the newest names first.
  static constexpr size_t kListLimit = 10;

  VMService(std::shared_ptr<store::dqlite::DB> db, const store::VMRepo& vmRepo,
            const store::TaskRepo& taskRepo, const EventService& eventSvc, ProjectLimits limits = {})
      : db_(db), vmRepo_(vmRepo), writes_(db, taskRepo, eventSvc), reports_(db, taskRepo), limits_(limits) {}

  // Only the input's Spec is read; a project holding its limit of VMs gets ErrProjectLimit.
  Result<domain::VM> Create(const Context& ctx, const domain::VM& vm) const;
  // One VM per name (the best phase, then the newest), newest first, at most kListLimit.
  Result<std::vector<domain::VM>> FindAll(const Context& ctx) const;
  // A page of every VM the caller may see, newest first, each row of a shared name on its own.
  Result<Page<domain::VM>> FindPage(const Context& ctx, const PageRequest& request) const;
  // A user VM the caller may see; twins read as not found, also for an administrator.
  Result<domain::VM> GetVM(const Context& ctx, std::string_view id) const;
  // Marks a user VM the caller may see for deletion; twins read as not found, as for GetVM.
  Result<domain::VM> Delete(const Context& ctx, std::string_view id) const;
  // Sets the observed state (port, phase, update time) of the row named by Status.ID. A user VM
  // is never given a phase it could not move on from (ErrPhaseRefused): one being deleted stays
  // "PROCESSING", and "CREATED" or "PROCESSING" need a twin still to report, or (for "CREATED")
  // none at all, which the handler then makes.
  Result<domain::VM> UpdateVM(const Context& ctx, const domain::VM& vm) const;

  // For the compute agent: every twin with its password.
  Result<std::vector<domain::VM>> GetAllComputeVMs(const Context& ctx) const;
  // Folds one report of the agent into the twins and returns the twins it changed; a report that
  // changes nothing writes nothing.
  Result<std::vector<domain::VM>> UpdateComputeVMsBatch(const Context& ctx,
                                                        const std::vector<domain::VM>& reported) const;

 private:
  Status checkWayForward(const Context& ctx, store::dqlite::Tx& tx, const store::VMEntity& row,
                         std::string_view phase) const;

  std::shared_ptr<store::dqlite::DB> db_;
  const store::VMRepo& vmRepo_;
  TaskedWrites writes_;
  ReportWrites reports_;
  ProjectLimits limits_;
};

}  // namespace zarn::service
