/*
 * Picks the lock a creation holds. Without a principal it returns an empty guard as success. An
 * administrator gets the whole lock. Anyone else gets only the key of their own project.
 */
#include "internal/api/creation_scope.h"

#include "internal/domain/principal.h"

namespace zarn::api {

Result<KeyedLock::Guard> lockCreationScope(KeyedLock& creations, const Context& ctx) {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return KeyedLock::Guard();
  if (principal->IsAdmin()) return creations.lockAll(ctx);
  return creations.lock(ctx, principal->ProjectID());
}

}  // namespace zarn::api
