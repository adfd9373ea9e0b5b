#include "internal/domain/principal.h"

namespace zarn::domain {

// Of no kind: authentication runs before every route that needs a caller, so a route that finds
// none was served without it, a fault of the server and no refusal of the caller.
const Error ErrNoPrincipal("no principal in context");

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
