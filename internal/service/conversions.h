#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/core/time.h"
#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/block_device_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/vm_repo.h"

// Stored rows as the records that leave the system. The conversions never fail and never
// change the row.
namespace zarn::service {

domain::VM vmEntityToModel(const store::VMEntity& e);
// A user's VM as every user route shows it: without the guest password, which only the compute
// agent needs.
domain::VM vmUserRecord(const store::VMEntity& e);
domain::Disk diskEntityToModel(const store::BlockDeviceEntity& e);
domain::Attachment attachmentEntityToModel(const store::AttachmentEntity& e);
domain::StoragePool storagePoolEntityToModel(const store::StoragePoolEntity& e);
domain::PhysicalVolume physicalVolumeEntityToModel(const store::PhysicalVolumeEntity& e);
domain::BlockDevice blockDeviceHostEntityToModel(const store::BlockDeviceEntityHost& e);

// Every row through `convert`, in order.
template <typename Row, typename Convert>
auto convertAll(const std::vector<Row>& rows, Convert convert) {
  std::vector<std::invoke_result_t<Convert, const Row&>> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(convert(row));
  return records;
}

}  // namespace zarn::service
