/*
 * Gives the host capacity report its JSON form and defines the error that the capacity check
 * returns. Four member tables, one per struct, serve both encode and decode. ResourceInfo's table
 * nests the other three as objects under their own keys, so the report is one object holding three
 * objects and a timestamp. No table uses omitEmpty, so zero counts and a false flag are always
 * written.
 */
#include "internal/domain/capacity.h"

#include "internal/domain/messages/resources.h"
#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;

// Doubles such as systemLoad are written in the shortest form that reads back as the same value,
// in exponent form for small values like 1e-7. A NaN leaves the writer failed instead of producing
// text.
constexpr auto kSystemFields =
    json::fields("SystemResources", member("totalCpuCores", &SystemResources::TotalCpuCores),
                 member("totalMemoryMb", &SystemResources::TotalMemoryMb),
                 member("systemLoad", &SystemResources::SystemLoad));

constexpr auto kAllocatedFields = json::fields(
    "AllocatedResources", member("allocatedCpuCores", &AllocatedResources::AllocatedCpuCores),
    member("allocatedMemoryMb", &AllocatedResources::AllocatedMemoryMb),
    member("activeVMs", &AllocatedResources::ActiveVMs), member("totalVMs", &AllocatedResources::TotalVMs));

constexpr auto kAvailableFields =
    json::fields("AvailableResources", member("availableCpuCores", &AvailableResources::AvailableCpuCores),
                 member("availableMemoryMb", &AvailableResources::AvailableMemoryMb),
                 member("cpuUsagePercent", &AvailableResources::CPUUsagePercent),
                 member("memoryUsagePercent", &AvailableResources::MemoryUsagePercent),
                 member("capacityExceeded", &AvailableResources::CapacityExceeded));

// The nested members are written through the tables above, so a change there changes the shape of
// this report as well.
constexpr auto kInfoFields =
    json::fields("ResourceInfo", member("systemResources", &ResourceInfo::SystemResources),
                 member("allocatedResources", &ResourceInfo::AllocatedResources),
                 member("availableResources", &ResourceInfo::AvailableResources),
                 member("timestamp", &ResourceInfo::Timestamp));

}  // namespace

// Built once during static initialization from the shared resource message text and the Capacity
// kind, so every use refers to this one object with the same message and kind.
const Error CapacityExceededError(errorOf(messages::resources::kCapacityExceeded, ErrorKind::Capacity));

void encode(json::Writer& w, const SystemResources& resources) { kSystemFields.write(w, resources); }
void encode(json::Writer& w, const AllocatedResources& resources) { kAllocatedFields.write(w, resources); }
void encode(json::Writer& w, const AvailableResources& resources) { kAvailableFields.write(w, resources); }
void encode(json::Writer& w, const ResourceInfo& info) { kInfoFields.write(w, info); }
Status decode(const json::Value& value, SystemResources& resources) {
  return kSystemFields.read(value, resources);
}
Status decode(const json::Value& value, AllocatedResources& resources) {
  return kAllocatedFields.read(value, resources);
}
Status decode(const json::Value& value, AvailableResources& resources) {
  return kAvailableFields.read(value, resources);
}
Status decode(const json::Value& value, ResourceInfo& info) { return kInfoFields.read(value, info); }

}  // namespace zarn::domain
