#pragma once

#include <vector>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/capacity.h"
#include "internal/domain/disk.h"
#include "internal/domain/event.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/user.h"
#include "internal/domain/vm.h"
#include "tools/zarnctl/names.h"
#include "tools/zarnctl/table.h"

namespace zarn::zarnctl {

// The table of each record the API answers, as people read it: phase shown, sizes in binary
// units, times to the second, "-" for what is not known yet, other records by their `names`.
Table tableOf(const std::vector<domain::VM>& vms);
Table tableOf(const std::vector<domain::Disk>& disks, const Names& names = {});
Table tableOf(const std::vector<domain::Attachment>& attachments, const Names& names = {});
Table tableOf(const std::vector<domain::StoragePool>& pools);
Table tableOf(const std::vector<domain::PhysicalVolume>& volumes);
Table tableOf(const std::vector<domain::BlockDevice>& devices, const Names& names = {});
Table tableOf(const std::vector<domain::Event>& events);
Table tableOf(const std::vector<domain::User>& users);
Table tableOf(const std::vector<domain::ResourceInfo>& infos);

}  // namespace zarn::zarnctl
