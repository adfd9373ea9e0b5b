/*
 * Gives the storage pool records their JSON form through one field table each. Every encode and
 * decode overload hands its record straight to its table. The pool table nests spec and status as
 * objects under "spec" and "status".
 */
#include "internal/domain/storage_pool.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

// initialPvs is left out when empty, so it shows only on a creation record, the one place it is
// filled.
constexpr auto kSpecFields = json::fields(
    "StoragePoolSpec", member("name", &StoragePoolSpec::Name), member("type", &StoragePoolSpec::Type),
    member("vgName", &StoragePoolSpec::VgName), omitEmpty("initialPvs", &StoragePoolSpec::InitialPVs));

// The sizes, errorMessage and both timestamps are left out when absent or empty; id and phase are
// not marked that way.
constexpr auto kStatusFields = json::fields("StoragePoolStatus", member("id", &StoragePoolStatus::ID),
                                            omitEmpty("sizeBytes", &StoragePoolStatus::SizeBytes),
                                            omitEmpty("freeBytes", &StoragePoolStatus::FreeBytes),
                                            member("phase", &StoragePoolStatus::Phase),
                                            omitEmpty("errorMessage", &StoragePoolStatus::ErrorMessage),
                                            omitEmpty("createdAt", &StoragePoolStatus::CreatedAt),
                                            omitEmpty("updatedAt", &StoragePoolStatus::UpdatedAt));

// ownerId is left out when absent, so a user's pool record has none and only the agent's copy
// shows it.
constexpr auto kPoolFields =
    json::fields("StoragePool", member("spec", &StoragePool::Spec), member("status", &StoragePool::Status),
                 omitEmpty("ownerId", &StoragePool::OwnerID));

}  // namespace

void encode(json::Writer& w, const StoragePoolSpec& spec) { kSpecFields.write(w, spec); }
void encode(json::Writer& w, const StoragePoolStatus& status) { kStatusFields.write(w, status); }
void encode(json::Writer& w, const StoragePool& pool) { kPoolFields.write(w, pool); }
Status decode(const json::Value& value, StoragePoolSpec& spec) { return kSpecFields.read(value, spec); }
Status decode(const json::Value& value, StoragePoolStatus& status) {
  return kStatusFields.read(value, status);
}
Status decode(const json::Value& value, StoragePool& pool) { return kPoolFields.read(value, pool); }

}  // namespace zarn::domain
