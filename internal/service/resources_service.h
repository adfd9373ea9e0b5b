#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/capacity.h"
#include "internal/domain/principal.h"
#include "internal/store/vm_repo.h"

namespace zarn::service {

// Where the host's figures come from: the CPU count is fixed when the probe is made, the two
// files are read afresh on every call.
struct HostProbe {
  int64_t CpuCores = 0;
  std::string MeminfoPath = "/proc/meminfo";
  std::string LoadavgPath = "/proc/loadavg";
};

// This process's host: the CPUs of its affinity set, counted now, and the kernel's files.
HostProbe currentHost();

// The host's capacity and how much of it the caller's VMs hold. VMs may be given at most 80% of
// the cores and of the memory; nothing is cached.
class ResourcesService {
 public:
  ResourcesService(const store::VMRepo& vmRepo, HostProbe host) : vmRepo_(vmRepo), host_(std::move(host)) {}

  Result<domain::ResourceInfo> GetResourceInfo(const Context& ctx) const;
  // CapacityExceededError once nothing is left under the line; the size of what is about to be
  // created is not considered. Every failure is of ErrorKind::Capacity: a capacity that cannot be
  // read refuses a creation as one used up does.
  Status CheckCapacity(const Context& ctx) const;

 private:
  domain::SystemResources computeSystemResources() const;
  int64_t readTotalMemoryMb() const;
  double readSystemLoad() const;
  Result<domain::AllocatedResources> computeAllocated(const Context& ctx,
                                                      const domain::Principal& principal) const;

  const store::VMRepo& vmRepo_;
  const HostProbe host_;
};

}  // namespace zarn::service
