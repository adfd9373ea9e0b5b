#include "tools/blockstorage_agent/report_changes.h"

#include <map>
#include <set>
#include <string>

#include "internal/domain/vocabulary.h"

namespace zarn::blockstorage_agent {
namespace {

// Pools and volumes: each report must match the agent-facing row of its owner (what was
// reported last) and the user's row (which copies phase, sizes and error), and no agent-facing
// row may be left without a report, for leaving it out is itself news.
template <typename Record, typename SameAsCopy, typename SameAsUserRow>
bool changed(const std::vector<Record>& reports, const std::vector<Record>& listed, SameAsCopy sameAsCopy,
             SameAsUserRow sameAsUserRow) {
  std::map<std::string, const Record*> copies, userRows;
  for (const auto& row : listed) {
    if (row.OwnerID) {
      copies[*row.OwnerID] = &row;
    } else {
      userRows[row.Status.ID] = &row;
    }
  }
  if (copies.size() != reports.size()) return true;
  for (const auto& report : reports) {
    auto copy = copies.find(report.OwnerID.value_or(""));
    if (copy == copies.end() || !sameAsCopy(report, *copy->second)) return true;
    auto userRow = userRows.find(*report.OwnerID);
    if (userRow != userRows.end() && !sameAsUserRow(report, *userRow->second)) return true;
  }
  return false;
}

}  // namespace

bool poolsChanged(const std::vector<domain::StoragePool>& reports,
                  const std::vector<domain::StoragePool>& listed) {
  auto sameStatus = [](const domain::StoragePool& a, const domain::StoragePool& b) {
    return a.Status.Phase == b.Status.Phase && a.Status.SizeBytes == b.Status.SizeBytes &&
           a.Status.FreeBytes == b.Status.FreeBytes && a.Status.ErrorMessage == b.Status.ErrorMessage;
  };
  auto sameCopy = [&](const domain::StoragePool& a, const domain::StoragePool& b) {
    return sameStatus(a, b) && a.Spec.Name == b.Spec.Name && a.Spec.Type == b.Spec.Type &&
           a.Spec.VgName == b.Spec.VgName;
  };
  return changed(reports, listed, sameCopy, sameStatus);
}

bool volumesChanged(const std::vector<domain::PhysicalVolume>& reports,
                    const std::vector<domain::PhysicalVolume>& listed) {
  auto sameStatus = [](const domain::PhysicalVolume& a, const domain::PhysicalVolume& b) {
    return a.Status.Phase == b.Status.Phase && a.Status.SizeBytes == b.Status.SizeBytes &&
           a.Status.ErrorMessage == b.Status.ErrorMessage;
  };
  auto sameCopy = [&](const domain::PhysicalVolume& a, const domain::PhysicalVolume& b) {
    return sameStatus(a, b) && a.Spec.PoolID == b.Spec.PoolID && a.Spec.StableID == b.Spec.StableID &&
           a.Spec.DisplayName == b.Spec.DisplayName;
  };
  return changed(reports, listed, sameCopy, sameStatus);
}

// Disks are reported against the blockstorage disks alone. One the server is removing must be
// left out to finish its removal; others left out change nothing there.
bool disksChanged(const std::vector<domain::Disk>& reports, const std::vector<domain::Disk>& listed) {
  std::map<std::string, const domain::Disk*> twins;
  for (const auto& disk : listed) {
    if (disk.OwnerID) twins[disk.Status.ID] = &disk;
  }
  std::set<std::string> reported;
  for (const auto& report : reports) {
    reported.insert(report.OwnerID.value_or(""));
    auto twin = twins.find(report.OwnerID.value_or(""));
    if (twin == twins.end()) continue;  // no row to change
    const auto& status = twin->second->Status;
    if (status.Phase != report.Status.Phase || status.SizeGb != report.Status.SizeGb) return true;
    if (report.Status.DevicePath && status.DevicePath != report.Status.DevicePath) return true;
  }
  for (const auto& [id, twin] : twins) {
    if (twin->Status.Phase == domain::PhaseDeleting && !reported.contains(id)) return true;
  }
  return false;
}

}  // namespace zarn::blockstorage_agent
