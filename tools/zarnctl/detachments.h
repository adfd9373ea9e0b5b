#pragma once

#include <string>

#include "internal/domain/disk.h"
#include "internal/domain/vm.h"
#include "tools/zarnctl/api.h"

namespace zarn::zarnctl {

// What the deletion of a VM or a disk waits for, as the API shows it: its attachments, until
// they are detached ("waiting for disk data to be detached from vm web-1 (zarnctl detach web-1
// data)", the command for those nobody asked to detach). "" when nothing is attached.
std::string pendingDetachments(const API& api, const domain::VM& vm);
std::string pendingDetachments(const API& api, const domain::Disk& disk);

}  // namespace zarn::zarnctl
