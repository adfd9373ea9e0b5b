#pragma once

#include <optional>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/principal.h"
#include "internal/domain/user.h"

// The authenticated caller as it travels with a request.
namespace zarn::auth {

Context WithPrincipal(const Context& ctx, domain::Principal principal);
// The principal attached to the request, if any.
std::optional<domain::Principal> FromContext(const Context& ctx);

// The caller's account as authentication read it for this request, beside its principal: what
// the request needs of the account need not be read again.
Context WithAccount(const Context& ctx, domain::User account);
// The account attached to the request, if authentication attached one.
const domain::User* AccountFromContext(const Context& ctx);

}  // namespace zarn::auth
