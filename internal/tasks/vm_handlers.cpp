// The background half of a VM's life: its compute twin is made, moved along and removed here,
// and the agent's result is copied back to the user's VM.
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"
#include "internal/tasks/handler_steps.h"

namespace zarn::tasks {

namespace {

using domain::PhaseCreated;
using domain::PhaseDone;
using domain::PhaseProcessing;

const Error ErrNoOwner("compute vm has no owner");

Result<store::VMEntity> twinOf(const store::VMEntity& vm, Time at) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  store::VMEntity twin;
  twin.ID = *id;
  twin.Kind = domain::KindComputeVM;
  twin.SpecName = vm.SpecName;
  twin.SpecMemory = vm.SpecMemory;
  twin.SpecCPU = vm.SpecCPU;
  twin.SpecPercent = vm.SpecPercent;
  twin.SpecLogin = vm.SpecLogin;
  twin.SpecPass = vm.SpecPass;
  twin.StatusPort = vm.StatusPort;
  twin.CreatedAt = at;
  twin.UpdatedAt = at;
  twin.Phase = PhaseCreated;
  twin.OwnerID = vm.ID;
  return twin;
}

// Hands the VM to the agent: makes its twin unless one exists already and moves it on.
Status startProvisioning(const Deps& deps, const Context& ctx, store::VMEntity& vm) {
  const Time at = now();
  return handToAgent(
      deps.VMs, ctx, vm, at, [&] { return twinOf(vm, at); }, "created compute vm", "VM moved to PROCESSING");
}

// A deletion ends in two steps: the twin goes first, so that the agent tears the VM down; the VM
// row goes once a report no longer names it and there is no twin left.
Status finishDeletion(const Deps& deps, const Context& ctx, store::VMEntity& vm) {
  if (!vm.DeletedAt) return {};  // being provisioned
  auto attachments = deps.Attachments.FindAllBySpecVMID(ctx, vm.ID);
  if (!attachments) return fail(attachments.error());
  if (!attachments->empty()) return waitForDetachments(*attachments);

  auto twin = deps.VMs.FindByOwnerID(ctx, vm.ID);
  if (twin) return deps.VMs.DeleteByOwnerID(ctx, vm.ID);
  if (is(twin.error(), store::ErrNotFound)) return deps.VMs.DeleteByID(ctx, vm.ID);
  return fail(twin.error());
}

// The VM runs: its owner becomes "DONE" with the twin's port, once. An owner whose deletion was
// asked for, also while this step runs, is left as it is, so that the deletion runs to its end
// instead of being undone.
Status copyResult(const Deps& deps, const Context& ctx, store::VMEntity& twin) {
  if (!twin.OwnerID) return fail(ErrNoOwner);
  auto owner = deps.VMs.FindByID(ctx, *twin.OwnerID);
  if (!owner) return fail(owner.error());
  if (owner->Phase == PhaseDone || owner->DeletedAt) return {};
  owner->Phase = PhaseDone;
  owner->StatusPort = twin.StatusPort;
  owner->ErrorMessage.reset();
  owner->UpdatedAt = now();
  auto updated = deps.VMs.UpdateUnlessDeleted(ctx, *owner);
  if (!updated) return fail(updated.error());
  return {};
}

// The agent could not run the VM: its owner shows why.
Status copyFailure(const Deps& deps, const Context& ctx, store::VMEntity& twin) {
  return failOwner(deps, deps.VMs, ctx, twin, ErrNoOwner, [](const store::VMEntity& vm) {
    return domain::vmFailedEvent(vm.SpecName, vm.ErrorMessage);
  });
}

}  // namespace

void registerVMHandlers(HandlerTable& table, const Deps& deps) {
  on<store::VMEntity>(table, "VM", "CREATED", step(deps, startProvisioning));
  on<store::VMEntity>(table, "VM", "PROCESSING", step(deps, finishDeletion));
  on<store::VMEntity>(table, "ComputeVM", "CREATED", [deps](const Context& ctx, store::VMEntity& twin) {
    return moveTwinToProcessing(deps.VMs, ctx, twin, "ComputeVM moved to PROCESSING");
  });
  on<store::VMEntity>(table, "ComputeVM", "DONE", step(deps, copyResult));
  on<store::VMEntity>(table, "ComputeVM", "FAILED", step(deps, copyFailure));
}

}  // namespace zarn::tasks
