/*
 * Builds the message a VM or disk deletion shows while it waits on attachments. waitingFor lists
 * every attachment, keeps those of the one VM or disk, and looks up the names of their VMs and
 * disks with relatedNames. It then joins one description per attachment with "; ".
 */
#include "tools/zarnctl/detachments.h"

#include <vector>

#include "tools/zarnctl/kinds.h"
#include "tools/zarnctl/names.h"

namespace zarn::zarnctl {
namespace {

std::string describe(const domain::Attachment& attachment, const Names& names) {
  const std::string vm = names.of(attachment.Spec.VMID);
  const std::string disk = names.of(attachment.Spec.DiskID);
  std::string text = "disk " + disk + " to be detached from vm " + vm;
  // An attachment with DeletedAt set is already being detached, so only the other attachments get
  // the detach command to run.
  if (!attachment.Spec.DeletedAt) text += " (zarnctl detach " + vm + " " + disk + ")";
  return text;
}

template <typename AttachedHere>
std::string waitingFor(const API& api, AttachedHere attachedHere) {
  auto all = api.get<std::vector<domain::Attachment>>(kAttachments.path);
  if (!all) return "";  // no reason known is no reason to stop waiting
  std::vector<domain::Attachment> pending;
  for (auto& attachment : *all) {
    if (attachedHere(attachment)) pending.push_back(std::move(attachment));
  }
  if (pending.empty()) return "";
  const Names names = relatedNames(api, pending);
  std::string text = "waiting for ";
  // For two pending attachments this gives "waiting for disk a to be detached from vm v; disk b to
  // be detached from vm v", each part followed by its detach hint where one applies.
  for (std::size_t i = 0; i < pending.size(); ++i) text += (i > 0 ? "; " : "") + describe(pending[i], names);
  return text;
}

}  // namespace

std::string pendingDetachments(const API& api, const domain::VM& vm) {
  return waitingFor(api, [&](const domain::Attachment& a) { return a.Spec.VMID == vm.Status.ID; });
}

std::string pendingDetachments(const API& api, const domain::Disk& disk) {
  return waitingFor(api, [&](const domain::Attachment& a) { return a.Spec.DiskID == disk.Status.ID; });
}

}  // namespace zarn::zarnctl
