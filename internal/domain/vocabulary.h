#pragma once

#include <string>
#include <string_view>

namespace zarn::domain {

// Plain texts, compared exactly and case-sensitively. Agents may report phases outside this
// list; they are kept as reported and the system acts only on the ones named here.
using Phase = std::string;
using VMKind = std::string;
using BlockDeviceKind = std::string;
using AttachmentKind = std::string;
using TaskResource = std::string;
using Role = std::string;

// Kinds. Each is also the task resource under which tasks for such a row are queued.
inline constexpr std::string_view KindVM = "VM";
inline constexpr std::string_view KindComputeVM = "ComputeVM";
inline constexpr std::string_view KindDisk = "Disk";
inline constexpr std::string_view KindBlockStorageDisk = "BlockStorageDisk";
inline constexpr std::string_view KindAttachment = "Attachment";
inline constexpr std::string_view KindComputeAttachment = "ComputeAttachment";
// Pool and volume rows have no kind column; these name only their tasks.
inline constexpr std::string_view TaskResourceStoragePool = "StoragePool";
inline constexpr std::string_view TaskResourcePhysicalVolume = "PhysicalVolume";

// Phases of resources; the first three are also the phases of tasks.
inline constexpr std::string_view PhaseCreated = "CREATED";
inline constexpr std::string_view PhaseProcessing = "PROCESSING";
inline constexpr std::string_view PhaseDone = "DONE";
inline constexpr std::string_view PhaseDeleting = "DELETING";
inline constexpr std::string_view PhaseExtending = "EXTENDING";
inline constexpr std::string_view PhaseReducing = "REDUCING";
inline constexpr std::string_view PhaseRemoving = "REMOVING";
inline constexpr std::string_view PhaseFailed = "FAILED";

inline constexpr std::string_view RoleAdmin = "admin";
inline constexpr std::string_view RoleUser = "user";

}  // namespace zarn::domain
