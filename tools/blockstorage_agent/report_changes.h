#pragma once

#include <vector>

#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"

namespace zarn::blockstorage_agent {

// Whether sending a report would change what the server lists, compared with the lists read at
// the start of the round. A report is sent only then. The server copies a reported phase over
// the user's row, so a report repeating what the agent read could undo a change made since the
// read: a pool the user has just deleted, a disk the server has just set "DELETING". Sending only
// what is new keeps that window to the rounds in which the agent itself changed something.
bool poolsChanged(const std::vector<domain::StoragePool>& reports,
                  const std::vector<domain::StoragePool>& listed);
bool volumesChanged(const std::vector<domain::PhysicalVolume>& reports,
                    const std::vector<domain::PhysicalVolume>& listed);
bool disksChanged(const std::vector<domain::Disk>& reports, const std::vector<domain::Disk>& listed);

}  // namespace zarn::blockstorage_agent
