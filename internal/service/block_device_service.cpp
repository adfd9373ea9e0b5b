#include "internal/service/block_device_service.h"

#include "internal/service/conversions.h"

namespace zarn::service {

Status BlockDeviceService::ReplaceInventory(const Context& ctx,
                                            const std::vector<domain::BlockDevice>& reported) const {
  const Time seen = now();
  std::vector<store::BlockDeviceEntityHost> rows;
  rows.reserve(reported.size());
  for (const auto& d : reported) {
    rows.push_back(
        {d.StableID, d.DisplayName, d.SizeBytes, d.Model, d.Serial, d.State, d.CurrentPoolID, seen});
  }
  return repo_.ReplaceAll(ctx, rows);
}

Result<std::vector<domain::BlockDevice>> BlockDeviceService::List(const Context& ctx) const {
  auto rows = repo_.FindAll(ctx);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, blockDeviceHostEntityToModel);
}

}  // namespace zarn::service
