/*
 * Gives VM records their JSON form through three field tables: spec, status, and the whole VM,
 * which nests the other two under "spec" and "status". Each encode and decode overload hands its
 * record to its table.
 */
#include "internal/domain/vm.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

constexpr auto kVMSpecFields =
    json::fields("VMSpec", member("name", &VMSpec::Name), member("memoryMb", &VMSpec::MemoryMb),
                 member("cpuCores", &VMSpec::CPUCores), member("cpuPercent", &VMSpec::CPUPercent),
                 member("login", &VMSpec::Login), member("password", &VMSpec::Password));

// createdAt, updatedAt and errorMessage are left out when empty; id, port and phase are not marked
// that way.
constexpr auto kVMStatusFields =
    json::fields("VMStatus", member("id", &VMStatus::ID), member("port", &VMStatus::Port),
                 omitEmpty("createdAt", &VMStatus::CreatedAt), omitEmpty("updatedAt", &VMStatus::UpdatedAt),
                 member("phase", &VMStatus::Phase), omitEmpty("errorMessage", &VMStatus::ErrorMessage));

// ownerId and project are left out when absent, so a user's VM shows neither and project appears
// only where a list filled it.
constexpr auto kVMFields =
    json::fields("VM", member("spec", &VM::Spec), member("status", &VM::Status),
                 omitEmpty("ownerId", &VM::OwnerID), omitEmpty("project", &VM::Project));

}  // namespace

void encode(json::Writer& w, const VMSpec& spec) { kVMSpecFields.write(w, spec); }
void encode(json::Writer& w, const VMStatus& status) { kVMStatusFields.write(w, status); }
void encode(json::Writer& w, const VM& vm) { kVMFields.write(w, vm); }
Status decode(const json::Value& value, VMSpec& spec) { return kVMSpecFields.read(value, spec); }
Status decode(const json::Value& value, VMStatus& status) { return kVMStatusFields.read(value, status); }
Status decode(const json::Value& value, VM& vm) { return kVMFields.read(value, vm); }

}  // namespace zarn::domain
