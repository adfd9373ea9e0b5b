#include "internal/service/conversions.h"

#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"

namespace zarn::service {

using domain::formatTime;

namespace {

// Twins always show their owner, possibly as the empty text; user records never do.
std::optional<std::string> twinOwner(bool isTwin, const std::optional<std::string>& owner) {
  if (!isTwin) return std::nullopt;
  return owner.value_or("");
}

}  // namespace

domain::VM vmEntityToModel(const store::VMEntity& e) {
  return domain::VM{
      .Spec = {.Name = e.SpecName,
               .MemoryMb = e.SpecMemory,
               .CPUCores = e.SpecCPU,
               .CPUPercent = e.SpecPercent,
               .Login = e.SpecLogin,
               .Password = e.SpecPass},
      .Status = {.ID = e.ID,
                 .Port = e.StatusPort,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt),
                 .Phase = e.Phase},
      .OwnerID = twinOwner(e.Kind == domain::KindComputeVM, e.OwnerID),
  };
}

domain::Disk diskEntityToModel(const store::BlockDeviceEntity& e) {
  return domain::Disk{
      .Spec = {.Name = e.SpecName, .SizeGb = e.SpecSizeGb, .PoolID = e.PoolID.value_or("")},
      .Status = {.ID = e.ID,
                 .SizeGb = e.StatusSizeGb,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt),
                 .Phase = e.Phase,
                 .DevicePath = e.DevicePath,
                 .LvName = e.LvName},
      .OwnerID = twinOwner(e.Kind == domain::KindBlockStorageDisk, e.OwnerID),
  };
}

domain::Attachment attachmentEntityToModel(const store::AttachmentEntity& e) {
  std::optional<std::string> deletedAt;
  if (e.SpecDeletedAt) deletedAt = formatTime(*e.SpecDeletedAt);
  return domain::Attachment{
      .Spec = {.VMID = e.SpecVMID,
               .DiskID = e.SpecDiskID,
               .DeviceName = e.SpecDeviceName,
               .DeletedAt = deletedAt,
               .DevicePath = std::nullopt},  // filled only in the compute agent's list
      .Status = {.ID = e.ID,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt),
                 .Phase = e.Phase},
      .OwnerID = twinOwner(e.Kind == domain::KindComputeAttachment, e.OwnerID),
  };
}

domain::StoragePool storagePoolEntityToModel(const store::StoragePoolEntity& e) {
  return domain::StoragePool{
      .Spec = {.Name = e.Name,
               .Type = e.Type,
               .VgName = e.VgName,
               .InitialPVs = {}},  // only a creation argument
      .Status = {.ID = e.ID,
                 .SizeBytes = e.SizeBytes,
                 .FreeBytes = e.FreeBytes,
                 .Phase = e.Phase,
                 .ErrorMessage = e.ErrorMessage,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt)},
      .OwnerID = e.OwnerID,
  };
}

domain::PhysicalVolume physicalVolumeEntityToModel(const store::PhysicalVolumeEntity& e) {
  return domain::PhysicalVolume{
      .Spec = {.PoolID = e.PoolID, .StableID = e.StableID, .DisplayName = e.DisplayName},
      .Status = {.ID = e.ID,
                 .SizeBytes = e.SizeBytes,
                 .Phase = e.Phase,
                 .ErrorMessage = e.ErrorMessage,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt)},
      .OwnerID = e.OwnerID,
  };
}

domain::BlockDevice blockDeviceHostEntityToModel(const store::BlockDeviceEntityHost& e) {
  return domain::BlockDevice{
      .StableID = e.StableID,
      .DisplayName = e.DisplayName,
      .SizeBytes = e.SizeBytes,
      .Model = e.Model,
      .Serial = e.Serial,
      .State = e.State,
      .CurrentPoolID = e.CurrentPoolID,
      .LastSeenAt = formatTime(e.LastSeenAt),
  };
}

namespace {

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// The three accepted forms (six, three or no fraction digits) reduce to one: the form without a
// fraction also takes a point or comma and any number of digits, so it accepts the other two.
Time parseTime(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  constexpr std::string_view shape = "0000-00-00T00:00:00";
  if (s.size() < shape.size() || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec)) {
    return Time{};
  }
  year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return Time{};
  Time t = Time(sys_days(date)) + hours(h) + minutes(mi) + seconds(sec);
  std::string_view rest = s.substr(shape.size());
  if (rest.empty()) return t;
  if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',')) return Time{};
  int64_t nanos = 0, scale = 100'000'000;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return Time{};
    nanos += (c - '0') * scale;
    scale /= 10;
  }
  return t + nanoseconds(nanos);
}

}  // namespace zarn::service
