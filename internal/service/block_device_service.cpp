/*
 * Keeps the stored block-device inventory in step with the agent's reports and lists it.
 * ReplaceInventory stamps each reported device with one arrival time, rewrites the stored set only
 * when a device differs, and then records the arrival in latestArrival_. List and ListPage pass
 * each row through seenByLatestReport, which lifts its lastSeenAt to that arrival.
 */
#include "internal/service/block_device_service.h"

#include <algorithm>

#include "internal/service/conversions.h"

namespace zarn::service {

namespace {

// The same devices with the same fields, in the same order, whenever each was seen.
bool sameDevices(std::vector<store::BlockDeviceEntityHost> stored,
                 const std::vector<store::BlockDeviceEntityHost>& reported) {
  if (stored.size() != reported.size()) return false;
  // Timestamps are copied from the report onto this by-value copy, so only the other fields and
  // the order decide equality.
  for (size_t i = 0; i < stored.size(); ++i) stored[i].LastSeenAt = reported[i].LastSeenAt;
  return stored == reported;
}

}  // namespace

Status BlockDeviceService::ReplaceInventory(const Context& ctx,
                                            const std::vector<domain::BlockDevice>& reported) const {
  const Time seen = now();
  std::vector<store::BlockDeviceEntityHost> rows;
  rows.reserve(reported.size());
  for (const auto& d : reported) {
    rows.push_back(
        {d.StableID, d.DisplayName, d.SizeBytes, d.Model, d.Serial, d.State, d.CurrentPoolID, seen});
  }
  auto stored = repo_.FindAllAsReported(ctx);
  // A failed read of the stored inventory also leads to a full rewrite; a failed write returns
  // before the arrival is noted.
  if (!stored || !sameDevices(std::move(*stored), rows)) {
    if (auto st = repo_.ReplaceAll(ctx, rows); !st) return st;
  }
  noteArrival(seen);
  return {};
}

Result<std::vector<domain::BlockDevice>> BlockDeviceService::List(const Context& ctx) const {
  auto rows = repo_.FindAll(ctx);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, [this](const auto& row) { return seenByLatestReport(row); });
}

Result<Page<domain::BlockDevice>> BlockDeviceService::ListPage(const Context& ctx,
                                                               const PageRequest& request) const {
  auto rows = repo_.FindPage(ctx, request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), [this](const auto& row) { return seenByLatestReport(row); });
}

domain::BlockDevice BlockDeviceService::seenByLatestReport(store::BlockDeviceEntityHost row) const {
  // Before any report latestArrival_ is 0, the epoch, so max keeps the stored time.
  const Time arrived{Time::duration(latestArrival_.load())};
  row.LastSeenAt = std::max(row.LastSeenAt, arrived);
  return blockDeviceHostEntityToModel(row);
}

void BlockDeviceService::noteArrival(Time at) const {
  const int64_t ns = at.time_since_epoch().count();
  int64_t latest = latestArrival_.load();
  // Raises latestArrival_ only forward: a failed exchange reloads latest, and the loop stops once
  // it is at least ns, as when another thread stored 200 before this one's 150.
  while (latest < ns && !latestArrival_.compare_exchange_weak(latest, ns)) {
  }
}

}  // namespace zarn::service
