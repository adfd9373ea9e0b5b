// The background half of an attachment's life: it waits for its disk and VM, its compute twin is
// made, moved along and removed here, and the agent's result is copied back to the attachment.
#include <tuple>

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

const Error ErrNoOwner("compute attachment has no owner");

// A row the attachment waits for, named `label` ("disk <id>"): missing or not "DONE" yet means
// the task runs again later.
template <typename Row>
Status readyOrRepeat(const Result<Row>& row, const std::string& label) {
  if (!row && !is(row.error(), store::ErrNotFound)) return fail(row.error());
  if (!row) return waitFor(label + " to exist");
  if (row->Phase != PhaseDone) return waitFor(label + " to be DONE (it is " + row->Phase + ")");
  return {};
}

// The agent knows disks by name, so the twin names the disk by its name.
Result<store::AttachmentEntity> twinOf(const store::AttachmentEntity& attachment, const std::string& diskName,
                                       Time at) {
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  store::AttachmentEntity twin;
  twin.ID = *id;
  twin.Kind = domain::KindComputeAttachment;
  twin.SpecVMID = attachment.SpecVMID;
  twin.SpecDiskID = diskName;
  twin.SpecDeviceName = attachment.SpecDeviceName;
  twin.CreatedAt = at;
  twin.UpdatedAt = at;
  twin.Phase = PhaseCreated;
  twin.OwnerID = attachment.ID;
  return twin;
}

// A disk is attached to one VM at a time. A new attachment is taken only while the disk's
// earlier ones are being detached; it reaches the agent once they are gone, so the agent never
// holds two of one disk.
Status waitForEarlierAttachments(const Deps& deps, const Context& ctx,
                                 const store::AttachmentEntity& attachment) {
  auto ofDisk = deps.Attachments.FindAllBySpecDiskID(ctx, attachment.SpecDiskID);
  if (!ofDisk) return fail(ofDisk.error());
  const auto madeBefore = [&](const store::AttachmentEntity& other) {
    return std::tie(other.CreatedAt, other.ID) < std::tie(attachment.CreatedAt, attachment.ID);
  };
  for (const auto& other : *ofDisk) {
    if (other.Kind == domain::KindAttachment && madeBefore(other))
      return waitFor("attachment " + other.ID + " of the same disk to be detached");
  }
  return {};
}

// Hands the attachment to the agent once disk and VM are both ready.
Status attachWhenReady(const Deps& deps, const Context& ctx, store::AttachmentEntity& attachment) {
  auto disk = deps.Disks.FindByID(ctx, attachment.SpecDiskID);
  if (auto st = readyOrRepeat(disk, "disk " + attachment.SpecDiskID); !st) return st;
  if (auto st = readyOrRepeat(deps.VMs.FindByID(ctx, attachment.SpecVMID), "vm " + attachment.SpecVMID); !st)
    return st;
  if (auto st = waitForEarlierAttachments(deps, ctx, attachment); !st) return st;

  const Time at = now();
  auto makeTwin = [&] { return twinOf(attachment, disk->SpecName, at); };
  return handToAgent(deps.Attachments, ctx, attachment, at, makeTwin, "created compute attachment",
                     "Attachment moved to PROCESSING");
}

// A detach ends in two steps: the twin goes first, so that the agent detaches the disk; the
// attachment goes once a report no longer names it and there is no twin left.
Status finishDetach(const Deps& deps, const Context& ctx, store::AttachmentEntity& attachment) {
  if (!attachment.SpecDeletedAt) return {};  // being provisioned
  auto twin = deps.Attachments.FindByOwnerID(ctx, attachment.ID);
  if (twin) return deps.Attachments.DeleteByID(ctx, twin->ID);
  if (is(twin.error(), store::ErrNotFound)) return deps.Attachments.DeleteByID(ctx, attachment.ID);
  return fail(twin.error());
}

// The disk is attached: its owner becomes "DONE", once. An owner whose detach was asked for,
// also while this step runs, is left as it is, so that the detach runs to its end instead of
// being undone.
Status copyResult(const Deps& deps, const Context& ctx, store::AttachmentEntity& twin) {
  if (!twin.OwnerID) return fail(ErrNoOwner);
  auto owner = deps.Attachments.FindByID(ctx, *twin.OwnerID);
  if (!owner) return fail(owner.error());
  if (owner->Phase == PhaseDone || owner->SpecDeletedAt) return {};
  owner->Phase = PhaseDone;
  owner->UpdatedAt = now();
  auto updated = deps.Attachments.UpdateUnlessDeleted(ctx, *owner);
  if (!updated) return fail(updated.error());
  return {};
}

}  // namespace

void registerAttachmentHandlers(HandlerTable& table, const Deps& deps) {
  on<store::AttachmentEntity>(table, "Attachment", "CREATED", step(deps, attachWhenReady));
  on<store::AttachmentEntity>(table, "Attachment", "PROCESSING", step(deps, finishDetach));
  on<store::AttachmentEntity>(
      table, "ComputeAttachment", "CREATED", [deps](const Context& ctx, store::AttachmentEntity& twin) {
        return moveTwinToProcessing(deps.Attachments, ctx, twin, "ComputeAttachment moved to PROCESSING");
      });
  on<store::AttachmentEntity>(table, "ComputeAttachment", "DONE", step(deps, copyResult));
}

}  // namespace zarn::tasks
