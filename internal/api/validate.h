#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/domain/attachment.h"
#include "internal/domain/vm.h"

namespace zarn::api {

// Checks of user-chosen names and sizes made by the create endpoints. Each returns nothing or a
// validation error whose message is the user-facing text; the first failing check decides.
// Lengths are counted in bytes; names are checked exactly as received.

// 3 to 20 of [a-zA-Z0-9_-].
Status ValidateVMName(std::string_view name);
// 1 to 20 of [a-zA-Z0-9_-].
Status ValidateDiskName(std::string_view name);
// 3 to 30 of [a-z0-9-], beginning and ending with a letter or digit.
Status ValidatePoolName(std::string_view name);
// 1 to 10 gigabytes.
Status ValidateDiskSize(int64_t sizeGb);

// Bounds of what else a user's body carries. Texts are stored and listed to the agents on every
// poll, so one user's long texts would slow every other user's resources; ids and device ids are
// looked up and named in refusals. An id that is merely unknown stays the service's answer.
inline constexpr size_t kMaxIDBytes = 64;              // a row's id; ours are 36-byte UUIDs
inline constexpr size_t kMaxStableIDBytes = 256;       // a block device's stable id
inline constexpr size_t kMaxDevicesPerRequest = 64;    // stable ids in one pool creation or extension
inline constexpr size_t kMaxPoolTypeBytes = 32;        // only "lvm" is built
inline constexpr size_t kMaxVMLoginBytes = 32;         // the Linux user-name limit
inline constexpr size_t kMaxVMPasswordBytes = 128;     // as for accounts
inline constexpr size_t kMaxDeviceNameBytes = 64;      // a guest's device name, such as "vdb"
inline constexpr size_t kMaxPhaseBytes = 32;           // every phase is a short word
inline constexpr size_t kMaxTimestampBytes = 64;       // a time with room for a long fraction
inline constexpr int64_t kMaxVMCPUCores = 4096;        // more than any host has
inline constexpr int64_t kMaxVMMemoryMb = 64LL << 20;  // 64 TiB
inline constexpr int64_t kMaxVMCPUPercent = 100;       // a share of each core
inline constexpr int64_t kMaxPort = 65535;

// `text` of the member `field` (its JSON path) is at most `maxBytes` long. The message names the
// bound and the length, never the text.
Status ValidateTextLength(std::string_view field, std::string_view text, size_t maxBytes);
// `value` of the member `field` lies within [min, max].
Status ValidateRange(std::string_view field, int64_t value, int64_t min, int64_t max);
// At most kMaxDevicesPerRequest stable ids, each at most kMaxStableIDBytes long.
Status ValidateStableIDs(std::string_view field, const std::vector<std::string>& stableIDs);

// A new VM's sizes, login and password (its name has its own check).
Status ValidateVMSpec(const domain::VMSpec& spec);
// What an update of a VM takes: its id, phase, port and update time.
Status ValidateVMUpdate(const domain::VMStatus& status);
// A new attachment's VM and disk ids and its device name.
Status ValidateAttachmentSpec(const domain::AttachmentSpec& spec);

}  // namespace zarn::api
