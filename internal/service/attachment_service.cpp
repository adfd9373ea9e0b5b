#include "internal/service/attachment_service.h"

#include <unordered_map>

#include "internal/domain/messages/attachment.h"
#include "internal/domain/principal.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

const Error ErrCrossProjectAttachment(domain::errorOf(domain::messages::attachment::kCrossProject,
                                                      ErrorKind::Refused));
const Error ErrDiskAttached(domain::errorOf(domain::messages::attachment::kDiskAttached,
                                            ErrorKind::Conflict));

namespace {

// Twins name their disk by its name, which several disks may share; the user's attachment names
// it by id. So a twin's device path is found through its owner: owner → disk id → that disk's
// own twin, which carries the path the block-storage agent reported. Both are read narrowly.
class DevicePaths {
 public:
  DevicePaths(const std::vector<std::pair<std::string, std::string>>& diskOfAttachment,
              const std::vector<std::pair<std::string, std::string>>& pathOfDisk)
      : diskOfAttachment_(diskOfAttachment.begin(), diskOfAttachment.end()),
        pathOfDisk_(pathOfDisk.begin(), pathOfDisk.end()) {}

  std::optional<std::string> of(const store::AttachmentEntity& twin) const {
    if (!twin.OwnerID) return std::nullopt;
    auto disk = diskOfAttachment_.find(*twin.OwnerID);
    if (disk == diskOfAttachment_.end()) return std::nullopt;
    auto path = pathOfDisk_.find(disk->second);
    if (path == pathOfDisk_.end()) return std::nullopt;
    return path->second;
  }

 private:
  std::unordered_map<std::string, std::string> diskOfAttachment_;  // user attachment id → disk id
  std::unordered_map<std::string, std::string> pathOfDisk_;        // user disk id → device path
};

// A VM or disk whose deletion was asked for takes no attachment: it reads as gone already.
template <typename Row>
Status notBeingDeleted(const Result<Row>& row) {
  if (!row) return fail(row.error());
  if (row->DeletedAt) return fail(store::ErrNotFound);
  return {};
}

// What a compute report says of a twin: the only state a report compares and writes.
void applyReport(store::AttachmentReportedState& twin, const domain::Attachment& report) {
  twin.Phase = report.Status.Phase;
}

bool movesOn(const store::AttachmentReportedState& stored, const store::AttachmentReportedState& next) {
  return stored.Phase != next.Phase;
}

const TwinFold<store::AttachmentReportedState, domain::Attachment> kTwinReports{
    domain::KindAttachment, domain::KindComputeAttachment, applyReport, movesOn};

}  // namespace

// VM and disk deletions are transactions too, so a deletion either comes first and is seen here,
// or comes after the attachment and waits for it.
Status AttachmentService::checkAttachable(const Context& ctx, store::dqlite::Tx& tx,
                                          const domain::AttachmentSpec& spec,
                                          const std::string& project) const {
  if (auto st = notBeingDeleted(vmRepo_.FindByID(ctx, tx, spec.VMID)); !st) return st;
  if (auto st = notBeingDeleted(diskRepo_.FindByID(ctx, tx, spec.DiskID)); !st) return st;
  auto attached = attachmentRepo_.AnyUndeletedOfDisk(ctx, tx, domain::KindAttachment, spec.DiskID);
  if (!attached) return fail(attached.error());
  if (*attached) return fail(ErrDiskAttached);
  return withinProjectLimit(attachmentRepo_.CountByKindAndProject(ctx, tx, domain::KindAttachment, project),
                            limits_, Counted::Attachments);
}

Result<std::optional<std::string>> AttachmentService::sharedProject(const Context& ctx,
                                                                   const domain::AttachmentSpec& spec) const {
  auto vm = findVisible(vmRepo_, ctx, spec.VMID);
  if (!vm) return fail(vm.error());
  auto disk = findVisible(diskRepo_, ctx, spec.DiskID);
  if (!disk) return fail(disk.error());
  // Twins have no project, so this also refuses an administrator who names one.
  if (!domain::sameProject(vm->ProjectID, disk->ProjectID)) return fail(ErrCrossProjectAttachment);
  return vm->ProjectID;
}

Result<domain::Attachment> AttachmentService::Create(const Context& ctx,
                                                     const domain::Attachment& attachment) const {
  auto project = sharedProject(ctx, attachment.Spec);
  if (!project) return fail(project.error());

  const Time created = now();
  auto id = store::newUUID();
  if (!id) return wrapped("save attachment", id.error());
  store::AttachmentEntity row;
  row.ID = *id;
  row.Kind = domain::KindAttachment;
  row.SpecVMID = attachment.Spec.VMID;
  row.SpecDiskID = attachment.Spec.DiskID;
  row.SpecDeviceName = attachment.Spec.DeviceName;
  row.CreatedAt = created;
  row.UpdatedAt = created;
  row.Phase = domain::PhaseCreated;
  row.ProjectID = *project;  // the VM's, not the caller's

  const auto entry = diskAttachEvent(attachment.Spec.DiskID, attachment.Spec.VMID);
  const WriteSteps steps{.row = "save attachment"};
  auto checks = [&](store::dqlite::Tx& tx) { return checkAttachable(ctx, tx, attachment.Spec, **project); };
  if (auto st = writes_.save(ctx, attachmentRepo_, row, domain::KindAttachment, entry, steps, checks); !st)
    return fail(st.error());
  return attachmentEntityToModel(row);
}

Result<domain::Attachment> AttachmentService::Get(const Context& ctx, std::string_view id) const {
  auto row = findVisible(attachmentRepo_, ctx, id);
  if (!row) return fail(row.error());
  return attachmentEntityToModel(*row);
}

Result<std::vector<domain::Attachment>> AttachmentService::FindAllAttachments(const Context& ctx) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto rows = attachmentRepo_.FindAllByKind(ctx, domain::KindAttachment);
  if (!rows) return fail(rows.error());
  std::erase_if(*rows,
                [&](const auto& row) { return !domain::visibleToPrincipal(*principal, row.ProjectID); });
  return convertAll(*rows, attachmentEntityToModel);
}

Result<Page<domain::Attachment>> AttachmentService::FindPage(const Context& ctx,
                                                             const PageRequest& request) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto rows = attachmentRepo_.FindPageByKind(ctx, domain::KindAttachment, listedProject(*principal), request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), attachmentEntityToModel);
}

Result<domain::Attachment> AttachmentService::Delete(const Context& ctx, std::string_view id) const {
  auto row = findVisible(attachmentRepo_, ctx, id);
  if (!row) return fail(row.error());

  const Time at = now();
  row->SpecDeletedAt = at;
  row->UpdatedAt = at;
  row->Phase = domain::PhaseProcessing;
  // Queued as already claimed: the worker first takes it up once stale, which gives the agent
  // time to detach the disk before the twin disappears from its list.
  const QueuedTask claimed{domain::KindAttachment, domain::PhaseProcessing};
  if (auto st = writes_.save(ctx, attachmentRepo_, *row, claimed, diskDetachEvent()); !st) return fail(st.error());
  return attachmentEntityToModel(*row);
}

Result<std::vector<domain::Attachment>> AttachmentService::GetAllComputeAttachments(
    const Context& ctx) const {
  auto twins = attachmentRepo_.FindAllByKind(ctx, domain::KindComputeAttachment);
  if (!twins) return fail(twins.error());
  auto records = convertAll(*twins, attachmentEntityToModel);
  // Paths are a courtesy of the list: a failed read leaves them out, as for a disk with none.
  auto users = attachmentRepo_.FindSpecDiskIDs(ctx, domain::KindAttachment);
  auto disks = diskRepo_.FindDevicePathsByOwner(ctx, domain::KindBlockStorageDisk);
  if (!users || !disks) return records;
  const DevicePaths paths(*users, *disks);
  for (size_t i = 0; i < records.size(); ++i) records[i].Spec.DevicePath = paths.of((*twins)[i]);
  return records;
}

Result<std::vector<domain::Attachment>> AttachmentService::UpdateComputeAttachmentsBatch(
    const Context& ctx, const std::vector<domain::Attachment>& reported) const {
  auto written = foldTwinReport(ctx, attachmentRepo_, reports_, kTwinReports, reported);
  if (!written) return fail(written.error());
  return updatedTwins(ctx, attachmentRepo_, *written, attachmentEntityToModel);
}

}  // namespace zarn::service
