/*
 * Turns stored rows into the domain records the service returns, copying fields one to one and
 * formatting every stored time with formatTime. VM, disk and attachment rows share one rule for
 * owners: twin kinds always carry an owner, possibly empty, and user kinds never do. All three
 * leave the project unset. Pools and physical volumes pass their owner through exactly as stored.
 * vmUserRecord reuses the VM conversion and then blanks the password.
 */
#include "internal/service/conversions.h"

#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"

namespace zarn::service {

using domain::formatTime;

namespace {

// Twins always show their owner, possibly as the empty text; user records never do.
std::optional<std::string> twinOwner(bool isTwin, const std::optional<std::string>& owner) {
  if (!isTwin) return std::nullopt;
  // A twin row with no stored owner yields "", so the field is still present; a user row yields
  // nullopt even when the row holds an OwnerID.
  return owner.value_or("");
}

}  // namespace

// Which kind counts as the twin decides ownerId: a "ComputeVM" row shows its owner, while a "VM"
// row drops it.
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
                 .Phase = e.Phase,
                 .ErrorMessage = e.ErrorMessage},
      .OwnerID = twinOwner(e.Kind == domain::KindComputeVM, e.OwnerID),
      .Project = std::nullopt,  // a list adds it when asked
  };
}

domain::VM vmUserRecord(const store::VMEntity& e) {
  domain::VM vm = vmEntityToModel(e);
  // Cleared after the full conversion, so every other field matches vmEntityToModel exactly.
  vm.Spec.Password.clear();
  return vm;
}

// An unset stored PoolID becomes the empty string, so the record's PoolID is never absent.
domain::Disk diskEntityToModel(const store::BlockDeviceEntity& e) {
  return domain::Disk{
      .Spec = {.Name = e.SpecName, .SizeGb = e.SpecSizeGb, .PoolID = e.PoolID.value_or("")},
      .Status = {.ID = e.ID,
                 .SizeGb = e.StatusSizeGb,
                 .CreatedAt = formatTime(e.CreatedAt),
                 .UpdatedAt = formatTime(e.UpdatedAt),
                 .Phase = e.Phase,
                 .DevicePath = e.DevicePath,
                 .LvName = e.LvName,
                 .ErrorMessage = e.ErrorMessage},
      .OwnerID = twinOwner(e.Kind == domain::KindBlockStorageDisk, e.OwnerID),
      .Project = std::nullopt,  // a list adds it when asked
  };
}

domain::Attachment attachmentEntityToModel(const store::AttachmentEntity& e) {
  std::optional<std::string> deletedAt;
  // Formatted only when the row holds a deletion time; otherwise DeletedAt stays unset rather than
  // empty.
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
      .Project = std::nullopt,  // a list adds it when asked
  };
}

// OwnerID is copied as stored, with no twin rule, so an unset owner stays unset.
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

// Host devices carry no owner or project, and CurrentPoolID is copied unchanged, so an unset pool
// stays unset.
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


}  // namespace zarn::service
