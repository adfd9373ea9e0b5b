#pragma once

#include <optional>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/principal.h"

// The authenticated caller as it travels with a request.
namespace zarn::auth {

Context WithPrincipal(const Context& ctx, domain::Principal principal);
// The principal attached to the request, if any.
std::optional<domain::Principal> FromContext(const Context& ctx);
// The principal attached to the request, or ErrNoPrincipal.
Result<domain::Principal> MustFromContext(const Context& ctx);

}  // namespace zarn::auth
