/*
 * Maps a disk and its parts to JSON through three member tables shared by encode and decode, with
 * the Disk table nesting the spec and status tables under "spec" and "status". All spec members
 * are always written. The status table leaves out what the agent has not reported: an unset size,
 * device path or error, and empty timestamps or an empty volume name.
 */
#include "internal/domain/disk.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

constexpr auto kSpecFields =
    json::fields("BlockDeviceSpec", member("name", &BlockDeviceSpec::Name),
                 member("sizeGb", &BlockDeviceSpec::SizeGb), member("poolId", &BlockDeviceSpec::PoolID));

// An optional set to zero or to an empty text is still written, so a twin that reports size 0 and
// an empty device path shows both, while an unset optional is left out.
constexpr auto kStatusFields = json::fields(
    "BlockDeviceStatus", member("id", &BlockDeviceStatus::ID),
    omitEmpty("sizeGb", &BlockDeviceStatus::SizeGb), omitEmpty("createdAt", &BlockDeviceStatus::CreatedAt),
    omitEmpty("updatedAt", &BlockDeviceStatus::UpdatedAt), member("phase", &BlockDeviceStatus::Phase),
    omitEmpty("devicePath", &BlockDeviceStatus::DevicePath), omitEmpty("lvName", &BlockDeviceStatus::LvName),
    omitEmpty("errorMessage", &BlockDeviceStatus::ErrorMessage));

constexpr auto kDiskFields =
    json::fields("Disk", member("spec", &Disk::Spec), member("status", &Disk::Status),
                 omitEmpty("ownerId", &Disk::OwnerID), omitEmpty("project", &Disk::Project));

}  // namespace

void encode(json::Writer& w, const BlockDeviceSpec& spec) { kSpecFields.write(w, spec); }
void encode(json::Writer& w, const BlockDeviceStatus& status) { kStatusFields.write(w, status); }
void encode(json::Writer& w, const Disk& disk) { kDiskFields.write(w, disk); }
Status decode(const json::Value& value, BlockDeviceSpec& spec) { return kSpecFields.read(value, spec); }
Status decode(const json::Value& value, BlockDeviceStatus& status) {
  return kStatusFields.read(value, status);
}
Status decode(const json::Value& value, Disk& disk) { return kDiskFields.read(value, disk); }

}  // namespace zarn::domain
