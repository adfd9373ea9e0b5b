/*
 * Keeps the compute agent's in-memory VMs and attachments in step with the twin lists the server
 * sends. syncVMs first drops VMs no longer listed and frees their ports. It then provisions or
 * adopts new twins and moves each toward running by its readyAt. syncAttachments drops unlisted
 * attachments and marks one attached once its device path is set and vmRuns finds a running VM
 * with a matching owner, so VMs must be synced first in a round.
 */
#include "tools/compute_agent/compute_state.h"

#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"

namespace zarn::compute_agent {
namespace {

// The highest port freePort tries; with firstPort 22000 the scan covers 22000 to 65535.
constexpr int64_t kLastPort = 65535;

template <typename Twin>
std::set<std::string> idsOf(const std::vector<Twin>& twins) {
  std::set<std::string> ids;
  for (const auto& twin : twins) ids.insert(twin.Status.ID);
  return ids;
}

}  // namespace

std::vector<domain::VM> ComputeState::syncVMs(const std::vector<domain::VM>& twins, Clock::time_point now) {
  // Ports of VMs that went are free for the VMs that come in the same round.
  tearDownUnlisted(idsOf(twins));
  std::vector<domain::VM> reports;
  for (const auto& twin : twins) {
    auto known = vms_.find(twin.Status.ID);
    // When no port is free, provision stores nothing and returns null, so the twin is left out of
    // this round's reports and tried again in the next round.
    RunningVM* vm = known != vms_.end() ? &known->second : provision(twin, now);
    if (!vm) continue;
    // This also runs in the round that provisions, so with a zero provisionDelay a new VM is
    // reported DONE at once.
    advance(twin.Status.ID, *vm, now);
    domain::VM report;
    report.OwnerID = twin.OwnerID;
    report.Status.ID = twin.Status.ID;
    report.Status.Port = vm->port;
    report.Status.Phase = vm->running ? domain::PhaseDone : domain::PhaseProcessing;
    reports.push_back(std::move(report));
  }
  return reports;
}

void ComputeState::tearDownUnlisted(const std::set<std::string>& listed) {
  std::erase_if(vms_, [&](const auto& entry) {
    if (listed.contains(entry.first)) return false;
    log::defaultLogger().info("vm torn down", {{"id", entry.first}, {"port", entry.second.port}});
    // Freeing the port here, before provisioning, lets a twin arriving in the same round reuse it:
    // t1 on 22000 leaves and t3 gets 22000.
    ports_.erase(entry.second.port);
    return true;
  });
}

// A twin the server already shows running (this agent was restarted) keeps its port and runs
// at once, so that the user's VM does not change under its owner.
ComputeState::RunningVM* ComputeState::provision(const domain::VM& twin, Clock::time_point now) {
  const auto& id = twin.Status.ID;
  // Adopting needs DONE, a port, and that the port is not already held. If two DONE twins both
  // name 22000, the first keeps 22000 and the second gets a fresh port and starts PROCESSING.
  const bool adopt =
      twin.Status.Phase == domain::PhaseDone && twin.Status.Port && !ports_.contains(*twin.Status.Port);
  const auto port = adopt ? twin.Status.Port : freePort();
  if (!port) {
    log::defaultLogger().warn("no free port for vm", {{"id", id}});
    return nullptr;
  }
  ports_.insert(*port);
  RunningVM& vm = vms_[id];
  vm = RunningVM{.ownerID = twin.OwnerID.value_or(""),
                 .port = *port,
                 .readyAt = adopt ? now : now + options_.provisionDelay,
                 .running = adopt};
  log::defaultLogger().info(adopt ? "vm adopted" : "vm provisioning",
                            {{"id", id}, {"owner", vm.ownerID}, {"name", twin.Spec.Name}, {"port", *port}});
  return &vm;
}

std::optional<int64_t> ComputeState::freePort() const {
  for (int64_t port = options_.firstPort; port <= kLastPort; ++port) {
    if (!ports_.contains(port)) return port;
  }
  return std::nullopt;
}

void ComputeState::advance(const std::string& id, RunningVM& vm, Clock::time_point now) {
  // A VM runs once now reaches readyAt exactly: with a 2 s delay it still waits at 1999 ms and
  // runs at 2 s. Once running, it never goes back.
  if (vm.running || now < vm.readyAt) return;
  vm.running = true;
  log::defaultLogger().info("vm running", {{"id", id}, {"port", vm.port}});
}

std::vector<domain::Attachment> ComputeState::syncAttachments(const std::vector<domain::Attachment>& twins) {
  detachUnlisted(idsOf(twins));
  std::vector<domain::Attachment> reports;
  for (const auto& twin : twins) {
    const auto& id = twin.Status.ID;
    // One listed as done before this agent started stays attached.
    auto entry = attached_.try_emplace(id, twin.Status.Phase == domain::PhaseDone).first;
    const bool pathKnown = twin.Spec.DevicePath && !twin.Spec.DevicePath->empty();
    // The attachment's VMID is matched against RunningVM.ownerID, which is the VM twin's owner,
    // not the twin id.
    if (!entry->second && pathKnown && vmRuns(twin.Spec.VMID)) {
      entry->second = true;
      log::defaultLogger().info("disk attached",
                                {{"id", id}, {"vm", twin.Spec.VMID}, {"path", *twin.Spec.DevicePath}});
    }
    domain::Attachment report;
    report.OwnerID = twin.OwnerID;
    report.Status.ID = id;
    report.Status.Phase = entry->second ? domain::PhaseDone : domain::PhaseProcessing;
    reports.push_back(std::move(report));
  }
  return reports;
}

bool ComputeState::vmRuns(const std::string& ownerID) const {
  for (const auto& [id, vm] : vms_) {
    if (vm.ownerID == ownerID && vm.running) return true;
  }
  return false;
}

void ComputeState::detachUnlisted(const std::set<std::string>& listed) {
  std::erase_if(attached_, [&](const auto& entry) {
    if (listed.contains(entry.first)) return false;
    // Only disks that were actually attached are logged; pending ones are dropped silently.
    if (entry.second) log::defaultLogger().info("disk detached", {{"id", entry.first}});
    return true;
  });
}

}  // namespace zarn::compute_agent
