#pragma once

#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/keyed_lock.h"
#include "internal/service/resources_service.h"

namespace zarn::service {

// What VM and disk creations check outside their write's transaction (the host's capacity, then
// a free name), made one step with the write against the creations whose checks it could change:
// a creation holds the gate from its first check to its write.
class CreationGate {
 public:
  explicit CreationGate(const ResourcesService& resources) : resources_(resources) {}

  // Waits for the other creations of `scope` (of every scope when empty), then checks the host's
  // capacity. Both refusals are of ErrorKind::Capacity: a wait cut short by the request's end is
  // refused like a capacity that cannot be read. Held until the guard goes.
  Result<KeyedLock::Guard> enter(const Context& ctx, std::string_view scope) const;

 private:
  const ResourcesService& resources_;
  mutable KeyedLock held_;
};

}  // namespace zarn::service
