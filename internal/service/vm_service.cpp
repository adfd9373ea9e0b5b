#include "internal/service/vm_service.h"

#include <algorithm>
#include <unordered_map>

#include "internal/domain/messages/vm.h"
#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"
#include "internal/store/errors.h"
#include "internal/store/query.h"
#include "internal/store/uuid.h"

namespace zarn::service {

const Error ErrPhaseRefused("phase refused", ErrorKind::Conflict);

namespace {

using domain::PhaseCreated;
using domain::PhaseProcessing;

Status refusePhase(const domain::Message& reason, std::initializer_list<std::string_view> args = {}) {
  const domain::Text text = domain::textOf(reason, args);
  return fail(Error::withCause(text.russian, text.english, ErrPhaseRefused));
}

// A twin the agent has finished with, well or not, reports nothing that would move its VM on.
bool twinSettled(std::string_view phase) {
  return phase == domain::PhaseDone || phase == domain::PhaseFailed;
}

// Copies what a caller may set: the port (an absent one clears it), the phase as given, and the
// update time when it reads as one of ours.
void setObservedState(store::VMEntity& row, const domain::VMStatus& status) {
  row.StatusPort = status.Port;
  row.Phase = status.Phase;
  if (status.UpdatedAt.empty()) return;
  const Time updated = domain::parseTime(status.UpdatedAt);
  if (updated != Time{}) row.UpdatedAt = updated;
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
  twin.ErrorMessage = report.Status.ErrorMessage;
}

// A new phase, port or error moves the VM on.
bool movesOn(const store::VMReportedState& stored, const store::VMReportedState& next) {
  return stored.Phase != next.Phase || stored.StatusPort != next.StatusPort ||
         stored.ErrorMessage != next.ErrorMessage;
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
  auto withinLimit = [&](store::dqlite::Tx& tx) {
    return withinProjectLimit(vmRepo_.CountByKindAndProject(ctx, tx, domain::KindVM, principal->UserID),
                              limits_, Counted::VMs);
  };
  if (auto st =
          writes_.save(ctx, vmRepo_, row, domain::KindVM, vmCreateEvent(row.SpecName), steps, withinLimit);
      !st)
    return fail(st.error());
  return vmUserRecord(row);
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
  return convertAll(winners, vmUserRecord);
}

Result<Page<domain::VM>> VMService::FindPage(const Context& ctx, const PageRequest& request) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto rows = vmRepo_.FindPageByKind(ctx, domain::KindVM, listedProject(*principal), request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), vmUserRecord);
}

Result<domain::VM> VMService::GetVM(const Context& ctx, std::string_view id) const {
  auto row = findVisibleOfKind(vmRepo_, ctx, id, domain::KindVM);
  if (!row) return fail(row.error());
  return vmUserRecord(*row);
}

Result<domain::VM> VMService::Delete(const Context& ctx, std::string_view id) const {
  // A twin goes only with its VM: what GetVM does not show cannot be deleted either.
  auto row = findVisibleOfKind(vmRepo_, ctx, id, domain::KindVM);
  if (!row) return fail(row.error());

  markDeleted(*row);
  if (auto st = writes_.save(ctx, vmRepo_, *row, domain::KindVM, vmDeleteEvent()); !st) return fail(st.error());
  return vmUserRecord(*row);
}

// Only a deletion's own phase carries it on; "CREATED" and "PROCESSING" end in "DONE" only by a
// twin that still has something to report ("CREATED" without a twin makes one). Every other phase
// is a resting one, as the caller wishes. Twins and unchanged phases are not checked.
Status VMService::checkWayForward(const Context& ctx, store::dqlite::Tx& tx, const store::VMEntity& row,
                                  std::string_view phase) const {
  if (row.Kind != domain::KindVM || phase == row.Phase) return {};
  if (row.DeletedAt) {
    if (phase == PhaseProcessing) return {};
    return refusePhase(domain::messages::vm::kStaysProcessing);
  }
  if (phase != PhaseCreated && phase != PhaseProcessing) return {};
  auto twin = vmRepo_.FindByOwnerID(ctx, tx, row.ID);
  if (!twin && !is(twin.error(), store::ErrNotFound)) return fail(twin.error());
  const bool twinWillReport = twin && !twinSettled(twin->Phase);
  if (twinWillReport || (!twin && phase == PhaseCreated)) return {};
  if (twin && phase == PhaseCreated) {
    return refusePhase(domain::messages::vm::kCannotBeCreated, {twin->Phase});
  }
  return refusePhase(domain::messages::vm::kCannotBeProcessing);
}

Result<domain::VM> VMService::UpdateVM(const Context& ctx, const domain::VM& vm) const {
  store::VMEntity row;
  std::string storedPhase;
  // Read, check and write in one transaction: no deletion or handler slips in between.
  auto saved = store::inTransaction(*db_, ctx, [&](store::dqlite::Tx& tx) -> Status {
    auto found = findVisible(vmRepo_, ctx, tx, vm.Status.ID);
    if (!found) return fail(found.error());
    row = std::move(*found);
    storedPhase = row.Phase;
    if (auto st = checkWayForward(ctx, tx, row, vm.Status.Phase); !st) return st;
    setObservedState(row, vm.Status);
    return vmRepo_.Save(ctx, tx, row);
  });
  if (!saved) return fail(saved.error());
  // The handler of the new phase runs, e.g. "CREATED" makes a missing twin again.
  if (row.Phase != storedPhase) {
    if (auto st = writes_.queue(ctx, domain::KindVM, row.ID); !st) return fail(st.error());
  }
  return vmUserRecord(row);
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
