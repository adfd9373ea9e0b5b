/*
 * Runs each half of a poll round: fetch the full twin list, let ComputeState work out the reports,
 * and put the whole list back. A failed fetch returns its error before any put is made.
 */
#include "tools/compute_agent/compute_agent.h"

namespace zarn::compute_agent {

Status ComputeAgent::syncVMs() {
  auto twins = client_.getList<domain::VM>(kVMsPath);
  if (!twins) return fail(twins.error());
  return client_.putList(kVMsPath, state_.syncVMs(*twins, ComputeState::Clock::now()));
}

Status ComputeAgent::syncAttachments() {
  auto twins = client_.getList<domain::Attachment>(kAttachmentsPath);
  if (!twins) return fail(twins.error());
  return client_.putList(kAttachmentsPath, state_.syncAttachments(*twins));
}

std::vector<agent_common::PollStep> ComputeAgent::steps() {
  return {{"vms", [this] { return syncVMs(); }}, {"attachments", [this] { return syncAttachments(); }}};
}

}  // namespace zarn::compute_agent
