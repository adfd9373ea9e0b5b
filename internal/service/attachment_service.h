#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/domain/attachment.h"
#include "internal/service/event_service.h"
#include "internal/service/project_limits.h"
#include "internal/service/report_writes.h"
#include "internal/service/tasked_writes.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::service {

extern const Error ErrCrossProjectAttachment;  // "VM and disk belong to different projects"
// The disk has an attachment that is not being detached (a conflict).
extern const Error ErrDiskAttached;  // "disk is already attached"

// Users' requests to attach a disk to a VM of the same project, and the compute agent's view of
// their twins. User operations change the "Attachment" row, queue a task for the handlers and
// journal an event.
class AttachmentService {
 public:
  AttachmentService(std::shared_ptr<store::dqlite::DB> db, const store::AttachmentRepo& attachmentRepo,
                    const store::VMRepo& vmRepo, const store::DiskRepo& diskRepo,
                    const store::TaskRepo& taskRepo, const EventService& eventSvc, ProjectLimits limits = {})
      : attachmentRepo_(attachmentRepo),
        vmRepo_(vmRepo),
        diskRepo_(diskRepo),
        writes_(db, taskRepo, eventSvc),
        reports_(std::move(db), taskRepo),
        limits_(limits) {}

  // Reads Spec.VMID, Spec.DiskID and Spec.DeviceName. VM and disk must be visible to the caller
  // and of one project, which becomes the attachment's; neither may be being deleted (that reads
  // as not found), the disk may have no other attachment but those being detached, and the
  // project must be below its limit of attachments.
  Result<domain::Attachment> Create(const Context& ctx, const domain::Attachment& attachment) const;
  // Any row the caller may see, of either kind.
  Result<domain::Attachment> Get(const Context& ctx, std::string_view id) const;
  Result<std::vector<domain::Attachment>> FindAllAttachments(const Context& ctx) const;
  // A page of the same attachments, oldest first.
  Result<Page<domain::Attachment>> FindPage(const Context& ctx, const PageRequest& request) const;
  // Marks the row for removal; its task first runs once stale, so the agent has time to detach.
  Result<domain::Attachment> Delete(const Context& ctx, std::string_view id) const;

  // For the compute agent: every twin, with the host device path of its disk where one is known.
  Result<std::vector<domain::Attachment>> GetAllComputeAttachments(const Context& ctx) const;
  // Folds one report of the agent into the twins and returns the twins it changed; a report that
  // changes nothing writes nothing.
  Result<std::vector<domain::Attachment>> UpdateComputeAttachmentsBatch(
      const Context& ctx, const std::vector<domain::Attachment>& reported) const;

 private:
  // The project that VM and disk share, or why there is none for this caller.
  Result<std::optional<std::string>> sharedProject(const Context& ctx, const domain::AttachmentSpec& spec) const;
  // The checks of Create that must still hold when the attachment commits, read on its transaction.
  Status checkAttachable(const Context& ctx, store::dqlite::Tx& tx, const domain::AttachmentSpec& spec,
                         const std::string& project) const;

  const store::AttachmentRepo& attachmentRepo_;
  const store::VMRepo& vmRepo_;
  const store::DiskRepo& diskRepo_;
  TaskedWrites writes_;
  ReportWrites reports_;
  ProjectLimits limits_;
};

}  // namespace zarn::service
