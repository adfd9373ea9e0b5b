/*
 * Checks names, sizes, text lengths and numeric ranges taken from API requests. Each returns an
 * empty Status when the input is acceptable, or a validation error whose text comes from a domain
 * message and the offending values. Name checks test length before characters, so an overlong name
 * with bad characters reports its length. The spec, status and attachment checks evaluate every
 * field, then return the first failure in their listed order.
 */
#include "internal/api/validate.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "internal/api/validation_error.h"
#include "internal/domain/messages/disk.h"
#include "internal/domain/messages/fields.h"
#include "internal/domain/messages/storage.h"
#include "internal/domain/messages/vm.h"

namespace zarn::api {
namespace {

bool isLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[a-zA-Z0-9_-]+$
bool matchesNamePattern(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return isLowerOrDigit(c) || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

// ^[a-z0-9]([a-z0-9-]{1,28}[a-z0-9])?$
bool matchesPoolPattern(std::string_view name) {
  // Length 1 is the optional group left out. Otherwise the group needs 1 to 28 middle characters,
  // giving 3 to 30 in all, so a 2-character name is rejected.
  if (name.size() != 1 && (name.size() < 3 || name.size() > 30)) return false;
  if (!isLowerOrDigit(name.front()) || !isLowerOrDigit(name.back())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return isLowerOrDigit(c) || c == '-'; });
}

using domain::quoted;

// Builds the message text from `message` and `args` in order and returns it as the failure value
// of a Status.
tl::unexpected<Error> invalid(const domain::Message& message, std::initializer_list<std::string_view> args) {
  return fail(newValidationError(domain::textOf(message, args)));
}

// The first check that failed, or nothing.
Status firstFailure(std::initializer_list<Status> checks) {
  for (const Status& st : checks) {
    if (!st) return st;
  }
  return {};
}

}  // namespace

Status ValidateVMName(std::string_view name) {
  using namespace domain::messages::vm;
  const std::string n = std::to_string(name.size());
  // Too long is tested before too short. Both report the length, so a 25-character name gets n =
  // "25".
  if (name.size() > 20) return invalid(kNameTooLong, {quoted(name), n});
  if (name.size() < 3) return invalid(kNameTooShort, {quoted(name), n});
  if (!matchesNamePattern(name)) return invalid(kNameBadCharacters, {quoted(name)});
  return {};
}

Status ValidateDiskName(std::string_view name) {
  using namespace domain::messages::disk;
  const std::string n = std::to_string(name.size());
  if (name.size() > 20) return invalid(kNameTooLong, {quoted(name), n});
  // Disk names may be a single character, where VM names need three.
  if (name.empty()) return invalid(kNameTooShort, {quoted(name), n});
  if (!matchesNamePattern(name)) return invalid(kNameBadCharacters, {quoted(name)});
  return {};
}

Status ValidatePoolName(std::string_view name) {
  using namespace domain::messages::storage;
  // Length is tested first, so "a" fails here with the length message even though the pattern
  // alone accepts it.
  if (name.size() < 3 || name.size() > 30) return invalid(kPoolNameLength, {quoted(name)});
  if (!matchesPoolPattern(name)) return invalid(kPoolNameBadCharacters, {quoted(name)});
  return {};
}

Status ValidateDiskSize(int64_t sizeGb) {
  using namespace domain::messages::disk;
  const std::string n = std::to_string(sizeGb);
  // Accepts 1 to 10 inclusive. 0 and negatives are too small, 11 is too large.
  if (sizeGb <= 0) return invalid(kSizeTooSmall, {n});
  if (sizeGb > 10) return invalid(kSizeTooLarge, {n});
  return {};
}

Status ValidateTextLength(std::string_view field, std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return {};
  return invalid(domain::messages::fields::kTextTooLong,
                 {quoted(field), std::to_string(maxBytes), std::to_string(text.size())});
}

Status ValidateRange(std::string_view field, int64_t value, int64_t min, int64_t max) {
  // Both bounds are inclusive. With min 0, max 100 and value 101, the message carries "0", "100"
  // and "101".
  if (value >= min && value <= max) return {};
  return invalid(domain::messages::fields::kOutOfRange,
                 {quoted(field), std::to_string(min), std::to_string(max), std::to_string(value)});
}

Status ValidateStableIDs(std::string_view field, const std::vector<std::string>& stableIDs) {
  // The count is checked before any item, so an overlong list reports only its length.
  if (stableIDs.size() > kMaxDevicesPerRequest) {
    return invalid(domain::messages::fields::kListTooLong,
                   {quoted(field), std::to_string(kMaxDevicesPerRequest), std::to_string(stableIDs.size())});
  }
  for (size_t i = 0; i < stableIDs.size(); ++i) {
    // Names each element by index, e.g. "ids[2]" for field "ids", and stops at the first item that
    // is too long.
    const std::string item = std::string(field) + "[" + std::to_string(i) + "]";
    if (auto st = ValidateTextLength(item, stableIDs[i], kMaxStableIDBytes); !st) return st;
  }
  return {};
}

Status ValidateVMSpec(const domain::VMSpec& spec) {
  // An unset optional field such as CPUPercent contributes an empty Status, so it never fails.
  return firstFailure({
      ValidateRange("spec.memoryMb", spec.MemoryMb, 0, kMaxVMMemoryMb),
      ValidateRange("spec.cpuCores", spec.CPUCores, 0, kMaxVMCPUCores),
      spec.CPUPercent ? ValidateRange("spec.cpuPercent", *spec.CPUPercent, 0, kMaxVMCPUPercent) : Status{},
      ValidateTextLength("spec.login", spec.Login, kMaxVMLoginBytes),
      ValidateTextLength("spec.password", spec.Password, kMaxVMPasswordBytes),
  });
}

Status ValidateVMUpdate(const domain::VMStatus& status) {
  return firstFailure({
      ValidateTextLength("status.id", status.ID, kMaxIDBytes),
      ValidateTextLength("status.phase", status.Phase, kMaxPhaseBytes),
      status.Port ? ValidateRange("status.port", *status.Port, 0, kMaxPort) : Status{},
      ValidateTextLength("status.updatedAt", status.UpdatedAt, kMaxTimestampBytes),
  });
}

Status ValidateAttachmentSpec(const domain::AttachmentSpec& spec) {
  // An absent DeviceName is checked as empty text, so it always passes.
  return firstFailure({
      ValidateTextLength("spec.vmId", spec.VMID, kMaxIDBytes),
      ValidateTextLength("spec.diskId", spec.DiskID, kMaxIDBytes),
      ValidateTextLength("spec.deviceName", spec.DeviceName ? *spec.DeviceName : std::string_view(),
                         kMaxDeviceNameBytes),
  });
}

}  // namespace zarn::api
