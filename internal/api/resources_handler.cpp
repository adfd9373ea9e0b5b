/*
 * Serves the host's resource figures under /api/v1/resources, each route reading one ResourceInfo
 * from the resources service and writing it in one shape: the record itself, or a summary of its
 * available, allocated or system part. The summaries write percentages and load as strings with
 * exactly two decimals, while the full record passes the figures on as they are. A service error
 * becomes the error answer instead.
 */
#include "internal/api/resources_handler.h"

#include <charconv>
#include <string>

#include "internal/api/json_io.h"
#include "internal/api/service_error.h"
#include "internal/json/sorted_object.h"

namespace zarn::api {

namespace {

// Fixed-point with two decimals, rounded from the exact binary value: a load read as 1.005 lies
// just below it and is written 1.00.
std::string twoDecimals(double value) {
  char text[400];  // the largest double has 309 digits before the point
  // Precision 2 in fixed format rounds the exact binary value, so 37.5 becomes "37.50" and 0
  // becomes "0.00".
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, end);
}

json::SortedObject availableSummary(const domain::ResourceInfo& info) {
  const auto& available = info.AvailableResources;
  // Each summary carries the record's timestamp alongside its own part.
  return json::SortedObject()
      .add("availableCpuCores", available.AvailableCpuCores)
      .add("availableMemoryMb", available.AvailableMemoryMb)
      .add("cpuUsagePercent", twoDecimals(available.CPUUsagePercent))
      .add("memoryUsagePercent", twoDecimals(available.MemoryUsagePercent))
      .add("timestamp", info.Timestamp);
}

json::SortedObject allocatedSummary(const domain::ResourceInfo& info) {
  const auto& allocated = info.AllocatedResources;
  return json::SortedObject()
      .add("activeVMs", allocated.ActiveVMs)
      .add("allocatedCpuCores", allocated.AllocatedCpuCores)
      .add("allocatedMemoryMb", allocated.AllocatedMemoryMb)
      .add("timestamp", info.Timestamp)
      .add("totalVMs", allocated.TotalVMs);
}

json::SortedObject systemSummary(const domain::ResourceInfo& info) {
  const auto& system = info.SystemResources;
  return json::SortedObject()
      .add("systemLoad", twoDecimals(system.SystemLoad))
      .add("timestamp", info.Timestamp)
      .add("totalCpuCores", system.TotalCpuCores)
      .add("totalMemoryMb", system.TotalMemoryMb);
}

// The identity shape, so writeJSON writes the ResourceInfo itself as the full record.
const domain::ResourceInfo& fullRecord(const domain::ResourceInfo& info) { return info; }

// One computation per answer, so the members of an answer agree with each other.
template <typename Shape>
void answer(const service::ResourcesService& resources, Request& req, Response& res, Shape shape) {
  auto info = resources.GetResourceInfo(req.context());
  // On failure mapServiceError writes the answer and nothing else is written.
  if (!info) return mapServiceError(res, info.error());
  writeJSON(res, 200, shape(*info));
}

}  // namespace

void ResourcesHandler::Mount(Router& router) {
  // All four routes share the bearer credential; "/" serves the record at the group's own path,
  // with or without the trailing slash.
  Router r = router.route("/api/v1/resources", Credential::Bearer);
  r.get("/", [this](Request& req, Response& res) { getAll(req, res); });
  r.get("/available", [this](Request& req, Response& res) { available(req, res); });
  r.get("/allocated", [this](Request& req, Response& res) { allocated(req, res); });
  r.get("/system", [this](Request& req, Response& res) { system(req, res); });
}

void ResourcesHandler::getAll(Request& req, Response& res) const { answer(resources_, req, res, fullRecord); }
void ResourcesHandler::available(Request& req, Response& res) const {
  answer(resources_, req, res, availableSummary);
}
void ResourcesHandler::allocated(Request& req, Response& res) const {
  answer(resources_, req, res, allocatedSummary);
}
void ResourcesHandler::system(Request& req, Response& res) const {
  answer(resources_, req, res, systemSummary);
}

}  // namespace zarn::api
