#include "internal/domain/principal.h"

namespace zarn::domain {

const Error ErrNoPrincipal("no principal in context", ErrorKind::Unauthenticated);

bool Principal::IsAdmin() const { return Role == RoleAdmin; }

const std::string& Principal::ProjectID() const { return UserID; }

Result<Principal> requirePrincipal(const Context& ctx) {
  const Principal* principal = ctx.value<Principal>();
  if (!principal) return fail(ErrNoPrincipal);
  return *principal;
}

bool visibleToPrincipal(const Principal& principal, const std::optional<std::string>& projectID) {
  return principal.IsAdmin() || (projectID && *projectID == principal.UserID);
}

bool sameProject(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a == *b;
}

}  // namespace zarn::domain
