/*
 * Turns the reference to an attachment into its id. An id given alone passes through unchanged,
 * while a VM and disk pair is resolved to ids and matched against the attachment list.
 */
#include "tools/zarnctl/resource_kind.h"

namespace zarn::zarnctl {

Result<std::string> resolveAttachment(const API& api, const std::string& idOrVM, const std::string& diskRef) {
  if (diskRef.empty()) {
    if (looksLikeID(idOrVM)) return idOrVM;
    return fail("name an attachment by its id, or by its vm and its disk");
  }
  auto vm = resolveID(api, kVMs, idOrVM);
  if (!vm) return fail(vm.error());
  auto disk = resolveID(api, kDisks, diskRef);
  if (!disk) return fail(disk.error());
  auto all = api.get<std::vector<domain::Attachment>>(kAttachments.path);
  if (!all) return fail(all.error());
  // One attaching the disk now comes before any being detached.
  std::string found;
  for (const auto& attachment : *all) {
    if (attachment.Spec.VMID != *vm || attachment.Spec.DiskID != *disk) continue;
    // A live match returns at once. Matches with DeletedAt set are remembered, and the last one
    // seen is returned only when no live match exists.
    if (!attachment.Spec.DeletedAt) return attachment.Status.ID;
    found = attachment.Status.ID;
  }
  if (found.empty()) return fail("disk " + diskRef + " is not attached to vm " + idOrVM);
  return found;
}

}  // namespace zarn::zarnctl
