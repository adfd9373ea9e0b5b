#pragma once

#include <cstdint>
#include <string>

#include "internal/core/error.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

struct SystemResources {
  int64_t TotalCpuCores = 0;
  int64_t TotalMemoryMb = 0;
  double SystemLoad = 0;
};

struct AllocatedResources {
  int64_t AllocatedCpuCores = 0;
  int64_t AllocatedMemoryMb = 0;
  int64_t ActiveVMs = 0;
  int64_t TotalVMs = 0;
};

struct AvailableResources {
  int64_t AvailableCpuCores = 0;
  int64_t AvailableMemoryMb = 0;
  double CPUUsagePercent = 0;
  double MemoryUsagePercent = 0;
  bool CapacityExceeded = false;
};

// The host's capacity and the share of it that VMs have been given.
struct ResourceInfo {
  domain::SystemResources SystemResources;
  domain::AllocatedResources AllocatedResources;
  domain::AvailableResources AvailableResources;
  std::string Timestamp;  // timestamp text
};

// Refusal of the capacity check once VMs hold 80% of the host's cores or memory.
extern const Error CapacityExceededError;

void encode(json::Writer& w, const SystemResources& resources);
void encode(json::Writer& w, const AllocatedResources& resources);
void encode(json::Writer& w, const AvailableResources& resources);
void encode(json::Writer& w, const ResourceInfo& info);
Status decode(const json::Value& value, SystemResources& resources);
Status decode(const json::Value& value, AllocatedResources& resources);
Status decode(const json::Value& value, AvailableResources& resources);
Status decode(const json::Value& value, ResourceInfo& info);

}  // namespace zarn::domain
