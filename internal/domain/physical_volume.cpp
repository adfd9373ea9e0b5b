/*
 * Writes and reads physical volumes as JSON through three field tables: one for the spec, one for
 * the status and one for the whole volume. Each encode and decode pair uses the same table, so a
 * key renamed there changes both directions. Decoding returns whatever Status the table's read
 * yields.
 */
#include "internal/domain/physical_volume.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

constexpr auto kSpecFields = json::fields("PhysicalVolumeSpec", member("poolId", &PhysicalVolumeSpec::PoolID),
                                          member("stableId", &PhysicalVolumeSpec::StableID),
                                          member("displayName", &PhysicalVolumeSpec::DisplayName));

// id and phase go through member, while the size, error text and both timestamps go through
// omitEmpty, so only the latter may be dropped from the output.
constexpr auto kStatusFields = json::fields("PhysicalVolumeStatus", member("id", &PhysicalVolumeStatus::ID),
                                            omitEmpty("sizeBytes", &PhysicalVolumeStatus::SizeBytes),
                                            member("phase", &PhysicalVolumeStatus::Phase),
                                            omitEmpty("errorMessage", &PhysicalVolumeStatus::ErrorMessage),
                                            omitEmpty("createdAt", &PhysicalVolumeStatus::CreatedAt),
                                            omitEmpty("updatedAt", &PhysicalVolumeStatus::UpdatedAt));

// The volume's own table holds spec and status as nested members, and ownerId goes through
// omitEmpty.
constexpr auto kVolumeFields =
    json::fields("PhysicalVolume", member("spec", &PhysicalVolume::Spec),
                 member("status", &PhysicalVolume::Status), omitEmpty("ownerId", &PhysicalVolume::OwnerID));

}  // namespace

void encode(json::Writer& w, const PhysicalVolumeSpec& spec) { kSpecFields.write(w, spec); }
void encode(json::Writer& w, const PhysicalVolumeStatus& status) { kStatusFields.write(w, status); }
void encode(json::Writer& w, const PhysicalVolume& volume) { kVolumeFields.write(w, volume); }
Status decode(const json::Value& value, PhysicalVolumeSpec& spec) { return kSpecFields.read(value, spec); }
Status decode(const json::Value& value, PhysicalVolumeStatus& status) {
  return kStatusFields.read(value, status);
}
Status decode(const json::Value& value, PhysicalVolume& volume) { return kVolumeFields.read(value, volume); }

}  // namespace zarn::domain
