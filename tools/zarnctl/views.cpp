/*
 * Builds a Table for each kind of API record, one row per record, turning fields into display
 * text. Sizes go through formatSize with the unit the API counts in, times through formatTime, and
 * absent or empty optional values become "-". When any record in a list carries its Project,
 * withOwnerColumn adds an OWNER header and an owner cell after the first column of every row,
 * keeping headers and cells aligned. Ids of other records are turned into names where a Names is
 * passed, and each ResourceInfo becomes three rows.
 */
#include "tools/zarnctl/views.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace zarn::ctl {
namespace {

// Multipliers for formatSize: VM memory comes in MiB, and disk sizes come in GiB.
constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;
constexpr const char* kUnknown = "-";

// An empty text is shown as unknown just like an absent one.
std::string orUnknown(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : kUnknown;
}
std::string orUnknown(const std::optional<int64_t>& number) {
  // Only absence gives "-"; zero prints as "0".
  return number ? std::to_string(*number) : kUnknown;
}
std::string nameOrUnknown(const Names& names, const std::string& id) {
  // An empty id gives "-" without a lookup; an id Names does not know stays the id, as the tests
  // show.
  return id.empty() ? kUnknown : names.of(id);
}
std::string bytesOrUnknown(const std::optional<int64_t>& bytes) {
  // Counts plain bytes, since formatSize defaults to a unit of 1.
  return bytes ? formatSize(*bytes) : kUnknown;
}

// An administrator's list names whose each record is: an OWNER column after the first, when the
// records carry their projects.
template <typename Record>
bool namesOwners(const std::vector<Record>& records) {
  // One record with a Project is enough to add the column to the whole list; rows without one show
  // "-" through ownerOf.
  return std::any_of(records.begin(), records.end(), [](const Record& r) { return r.Project.has_value(); });
}
std::vector<std::string> withOwnerColumn(std::vector<std::string> cells, bool owners, std::string owner) {
  // Inserts at index 1, after the first column; applying the same call to headers and cells keeps
  // them aligned, and each call here passes a non-empty list.
  if (owners) cells.insert(cells.begin() + 1, std::move(owner));
  return cells;
}
// The owner's login; the project's id when its user is gone.
std::string ownerOf(const std::optional<domain::Project>& project) {
  if (!project) return kUnknown;
  // Project{"u2", ""} shows "u2".
  return project->Owner.empty() ? project->ID : project->Owner;
}

std::string percent(double value) {
  char text[32];
  // Two decimals always: 12.5 prints as "12.50%".
  std::snprintf(text, sizeof text, "%.2f%%", value);
  return text;
}

}  // namespace

Table tableOf(const std::vector<domain::VM>& vms) {
  // Decided once per list, so the header and every row agree on the column.
  const bool owners = namesOwners(vms);
  Table table(withOwnerColumn({"NAME", "ID", "PHASE", "CPUS", "CPU SHARE", "MEMORY", "PORT", "CREATED"},
                              owners, "OWNER"));
  for (const auto& vm : vms) {
    // An absent CPUPercent is shown as 100%, and MemoryMb 2048 prints as "2 GiB".
    table.addRow(withOwnerColumn(
        {vm.Spec.Name, vm.Status.ID, vm.Status.Phase, std::to_string(vm.Spec.CPUCores),
         std::to_string(vm.Spec.CPUPercent.value_or(100)) + "%", formatSize(vm.Spec.MemoryMb, kMiB),
         orUnknown(vm.Status.Port), formatTime(vm.Status.CreatedAt)},
        owners, ownerOf(vm.Project)));
  }
  return table;
}

// The API counts disk sizes in gigabytes of 2^30 bytes.
Table tableOf(const std::vector<domain::Disk>& disks, const Names& names) {
  const bool owners = namesOwners(disks);
  Table table(withOwnerColumn({"NAME", "ID", "PHASE", "SIZE", "POOL", "DEVICE", "CREATED"}, owners, "OWNER"));
  for (const auto& disk : disks) {
    // SizeGb times 2^30 bytes: 40 prints as "40 GiB".
    table.addRow(withOwnerColumn({disk.Spec.Name, disk.Status.ID, disk.Status.Phase,
                                  formatSize(disk.Spec.SizeGb, kGiB), nameOrUnknown(names, disk.Spec.PoolID),
                                  orUnknown(disk.Status.DevicePath), formatTime(disk.Status.CreatedAt)},
                                 owners, ownerOf(disk.Project)));
  }
  return table;
}

Table tableOf(const std::vector<domain::Attachment>& attachments, const Names& names) {
  const bool owners = namesOwners(attachments);
  Table table(withOwnerColumn({"ID", "PHASE", "VM", "DISK", "DEVICE", "CREATED"}, owners, "OWNER"));
  for (const auto& a : attachments) {
    // VM and DISK go through names.of directly, so an empty id does not become "-" here, unlike
    // with nameOrUnknown.
    table.addRow(withOwnerColumn({a.Status.ID, a.Status.Phase, names.of(a.Spec.VMID), names.of(a.Spec.DiskID),
                                  orUnknown(a.Spec.DeviceName), formatTime(a.Status.CreatedAt)},
                                 owners, ownerOf(a.Project)));
  }
  return table;
}

Table tableOf(const std::vector<domain::StoragePool>& pools) {
  Table table({"NAME", "ID", "PHASE", "TYPE", "SIZE", "FREE", "VOLUME GROUP", "ERROR"});
  for (const auto& pool : pools) {
    // An empty VgName shows "-", while an absent error leaves an empty cell that render trims.
    table.addRow({pool.Spec.Name, pool.Status.ID, pool.Status.Phase, pool.Spec.Type,
                  bytesOrUnknown(pool.Status.SizeBytes), bytesOrUnknown(pool.Status.FreeBytes),
                  pool.Spec.VgName.empty() ? kUnknown : pool.Spec.VgName,
                  pool.Status.ErrorMessage.value_or("")});
  }
  return table;
}

Table tableOf(const std::vector<domain::PhysicalVolume>& volumes) {
  Table table({"ID", "PHASE", "DEVICE", "NAME", "SIZE", "ERROR"});
  // Pools, volumes, devices and users never get an OWNER column.
  for (const auto& pv : volumes) {
    table.addRow({pv.Status.ID, pv.Status.Phase, pv.Spec.StableID, pv.Spec.DisplayName,
                  bytesOrUnknown(pv.Status.SizeBytes), pv.Status.ErrorMessage.value_or("")});
  }
  return table;
}

Table tableOf(const std::vector<domain::BlockDevice>& devices, const Names& names) {
  Table table({"DEVICE", "NAME", "SIZE", "STATE", "POOL", "MODEL", "SERIAL"});
  for (const auto& d : devices) {
    // An absent CurrentPoolID becomes "", which nameOrUnknown shows as "-".
    table.addRow({d.StableID, d.DisplayName, formatSize(d.SizeBytes), d.State,
                  nameOrUnknown(names, d.CurrentPoolID.value_or("")), d.Model, d.Serial});
  }
  return table;
}

Table tableOf(const std::vector<domain::Event>& events) {
  const bool owners = namesOwners(events);
  Table table(withOwnerColumn({"TIME", "KIND", "SUMMARY", "DETAILS"}, owners, "OWNER"));
  for (const auto& e : events) {
    table.addRow(
        withOwnerColumn({formatTime(e.Timestamp), e.Kind, e.Summary, e.Details}, owners, ownerOf(e.Project)));
  }
  return table;
}

Table tableOf(const std::vector<domain::User>& users) {
  Table table({"LOGIN", "ROLE", "ID", "CREATED"});
  // CreatedAt is trimmed to the second like every other time column.
  for (const auto& u : users) table.addRow({u.Login, u.Role, u.ID, formatTime(u.CreatedAt)});
  return table;
}

// One row per kind of capacity: what the host has, what VMs were given, what is left below the
// 80 % line.
Table tableOf(const std::vector<domain::ResourceInfo>& infos) {
  Table table({"RESOURCE", "TOTAL", "ALLOCATED", "AVAILABLE", "USED"});
  for (const auto& info : infos) {
    // The binding needs ResourceInfo to have exactly these four members, in this order.
    const auto& [system, allocated, available, timestamp] = info;
    // USED comes from available's usage percents, not from comparing allocated with total.
    table.addRow({"cpu cores", std::to_string(system.TotalCpuCores),
                  std::to_string(allocated.AllocatedCpuCores), std::to_string(available.AvailableCpuCores),
                  percent(available.CPUUsagePercent)});
    table.addRow({"memory", formatSize(system.TotalMemoryMb, kMiB),
                  formatSize(allocated.AllocatedMemoryMb, kMiB),
                  formatSize(available.AvailableMemoryMb, kMiB), percent(available.MemoryUsagePercent)});
    // This row has three cells; addRow fills AVAILABLE and USED with empty cells, which render
    // trims.
    table.addRow(
        {"vms", std::to_string(allocated.TotalVMs), std::to_string(allocated.ActiveVMs) + " active"});
  }
  return table;
}

}  // namespace zarn::ctl
