#pragma once

#include <optional>
#include <string>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"

namespace zarn::domain {

// The authenticated caller of a request; never serialised.
struct Principal {
  std::string UserID;  // empty for callers with the service token
  domain::Role Role;

  bool IsAdmin() const;
  // A user's project is the user itself.
  const std::string& ProjectID() const;
};

extern const Error ErrNoPrincipal;  // "no principal in context"

// The principal that authentication stored in the request context.
Result<Principal> requirePrincipal(const Context& ctx);

// Administrators see every row; others only rows of their own project.
bool visibleToPrincipal(const Principal& principal, const std::optional<std::string>& projectID);

// Both present and equal.
bool sameProject(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace zarn::domain
