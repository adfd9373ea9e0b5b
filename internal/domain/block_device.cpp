/*
 * Maps one inventory entry to and from a flat JSON object through a single member table shared by
 * encode and decode.
 */
#include "internal/domain/block_device.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

// currentPoolId and lastSeenAt are left out when unset or empty, and a reported null pool reads
// back as no pool.
constexpr auto kDeviceFields = json::fields(
    "BlockDevice", member("stableId", &BlockDevice::StableID),
    member("displayName", &BlockDevice::DisplayName), member("sizeBytes", &BlockDevice::SizeBytes),
    member("model", &BlockDevice::Model), member("serial", &BlockDevice::Serial),
    member("state", &BlockDevice::State), omitEmpty("currentPoolId", &BlockDevice::CurrentPoolID),
    omitEmpty("lastSeenAt", &BlockDevice::LastSeenAt));

}  // namespace

void encode(json::Writer& w, const BlockDevice& device) { kDeviceFields.write(w, device); }
Status decode(const json::Value& value, BlockDevice& device) { return kDeviceFields.read(value, device); }

}  // namespace zarn::domain
