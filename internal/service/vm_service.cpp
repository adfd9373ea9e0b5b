#include "internal/service/vm_service.h"

#include <algorithm>
#include <unordered_map>

#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

namespace {

// Users never get the guest password back; only the compute agent needs it.
domain::VM userFacing(const store::VMEntity& row) {
  domain::VM vm = vmEntityToModel(row);
  vm.Spec.Password.clear();
  return vm;
}

// "DONE" and every phase outside the three known ones rank first.
int phaseRank(std::string_view phase) {
  if (phase == domain::PhaseProcessing) return 1;
  if (phase == domain::PhaseCreated) return 2;
  return 0;
}

// True when `candidate` beats the group's current winner; ties keep the earlier row.
bool outranks(const store::VMEntity& candidate, const store::VMEntity& winner) {
  const int a = phaseRank(candidate.Phase), b = phaseRank(winner.Phase);
  if (a != b) return a < b;
  return candidate.CreatedAt > winner.CreatedAt;
}

// One row per name, in the order each name first appears, then the newest first.
std::vector<store::VMEntity> winnersByName(std::vector<store::VMEntity> rows) {
  std::vector<store::VMEntity> winners;
  std::unordered_map<std::string, size_t> byName;
  for (auto& row : rows) {
    auto [at, fresh] = byName.try_emplace(row.SpecName, winners.size());
    if (fresh) {
      winners.push_back(std::move(row));
    } else if (outranks(row, winners[at->second])) {
      winners[at->second] = std::move(row);
    }
  }
  std::stable_sort(winners.begin(), winners.end(),
                   [](const auto& a, const auto& b) { return a.CreatedAt > b.CreatedAt; });
  return winners;
}

// What a compute report says of a twin: the only state a report compares and writes.
void applyReport(store::VMReportedState& twin, const domain::VM& report) {
  twin.Phase = report.Status.Phase;
  twin.StatusPort = report.Status.Port;
}

// Only a new phase or port moves the VM on.
bool movesOn(const store::VMReportedState& stored, const store::VMReportedState& next) {
  return stored.Phase != next.Phase || stored.StatusPort != next.StatusPort;
}

const TwinFold<store::VMReportedState, domain::VM> kTwinReports{domain::KindVM, domain::KindComputeVM,
                                                                applyReport, movesOn};

}  // namespace

Result<domain::VM> VMService::Create(const Context& ctx, const domain::VM& vm) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  const Time created = now();
  auto id = store::newUUID();
  if (!id) return wrapped("save vm", id.error());

  store::VMEntity row;
  row.ID = *id;
  row.Kind = domain::KindVM;
  row.SpecName = vm.Spec.Name;
  row.SpecMemory = vm.Spec.MemoryMb;
  row.SpecCPU = vm.Spec.CPUCores;
  row.SpecPercent = vm.Spec.CPUPercent;
  row.SpecLogin = vm.Spec.Login;
  row.SpecPass = vm.Spec.Password;
  row.CreatedAt = created;
  row.UpdatedAt = created;
  row.Phase = domain::PhaseCreated;
  row.ProjectID = principal->UserID;

  const WriteSteps steps{.row = "save vm", .task = "save task"};
  if (auto st = writes_.save(ctx, vmRepo_, row, domain::KindVM, vmCreateEvent(row.SpecName), steps); !st)
    return fail(st.error());
  return userFacing(row);
}

Result<std::vector<domain::VM>> VMService::FindAll(const Context& ctx) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // A user's visible rows are exactly those of its project: read only those.
  auto rows = principal->IsAdmin() ? vmRepo_.FindAllByKind(ctx, domain::KindVM)
                                   : vmRepo_.FindAllByKindAndProject(ctx, domain::KindVM, principal->UserID);
  if (!rows) return fail(rows.error());

  auto winners = winnersByName(std::move(*rows));
  if (winners.size() > kListLimit) winners.resize(kListLimit);
  return convertAll(winners, userFacing);
}

Result<domain::VM> VMService::GetVM(const Context& ctx, std::string_view id) const {
  auto row = findVisible(vmRepo_, ctx, id);
  if (!row) return fail(row.error());
  if (row->Kind != domain::KindVM) return fail(store::ErrNotFound);
  return userFacing(*row);
}

Result<domain::VM> VMService::Delete(const Context& ctx, std::string_view id) const {
  auto row = findVisible(vmRepo_, ctx, id);
  if (!row) return fail(row.error());

  markDeleted(*row);
  if (auto st = writes_.save(ctx, vmRepo_, *row, domain::KindVM, vmDeleteEvent()); !st) return fail(st.error());
  return userFacing(*row);
}

Result<domain::VM> VMService::UpdateVM(const Context& ctx, const domain::VM& vm) const {
  auto row = findVisible(vmRepo_, ctx, vm.Status.ID);
  if (!row) return fail(row.error());

  const std::string storedPhase = row->Phase;
  row->StatusPort = vm.Status.Port;
  row->Phase = vm.Status.Phase;
  if (!vm.Status.UpdatedAt.empty()) {
    const Time updated = domain::parseTime(vm.Status.UpdatedAt);
    if (updated != Time{}) row->UpdatedAt = updated;
  }
  if (auto st = vmRepo_.Save(ctx, *row); !st) return fail(st.error());
  // The handler of the new phase runs, e.g. "CREATED" makes a missing twin again.
  if (row->Phase != storedPhase) {
    if (auto st = writes_.queue(ctx, domain::KindVM, row->ID); !st) return fail(st.error());
  }
  return userFacing(*row);
}

Result<std::vector<domain::VM>> VMService::GetAllComputeVMs(const Context& ctx) const {
  auto twins = vmRepo_.FindAllByKind(ctx, domain::KindComputeVM);
  if (!twins) return fail(twins.error());
  return convertAll(*twins, vmEntityToModel);
}

Result<std::vector<domain::VM>> VMService::UpdateComputeVMsBatch(
    const Context& ctx, const std::vector<domain::VM>& reported) const {
  auto written = foldTwinReport(ctx, vmRepo_, reports_, kTwinReports, reported);
  if (!written) return fail(written.error());
  return updatedTwins(ctx, vmRepo_, *written, vmEntityToModel);
}

}  // namespace zarn::service
