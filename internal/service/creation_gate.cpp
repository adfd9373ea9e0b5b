/*
 * Takes the creation lock for one scope, or for all scopes, then checks host capacity while
 * holding it.
 */
#include "internal/service/creation_gate.h"

#include <string>

namespace zarn::service {

Result<KeyedLock::Guard> CreationGate::enter(const Context& ctx, std::string_view scope) const {
  auto guard = scope.empty() ? held_.lockAll(ctx) : held_.lock(ctx, std::string(scope));
  if (!guard) return fail(Error::ofKind(ErrorKind::Capacity, guard.error()));
  // Returning this error drops the guard.
  if (auto st = resources_.CheckCapacity(ctx); !st) return fail(st.error());
  return guard;
}

}  // namespace zarn::service
