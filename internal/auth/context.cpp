/*
 * Stores the caller's principal and account in a request context, each under its own type, and
 * reads them back; FromContext returns a copy, AccountFromContext a pointer into the context.
 */
#include "internal/auth/context.h"

namespace zarn::auth {

Context WithPrincipal(const Context& ctx, domain::Principal principal) {
  return ctx.withValue(std::move(principal));
}

std::optional<domain::Principal> FromContext(const Context& ctx) {
  const auto* p = ctx.value<domain::Principal>();
  return p ? std::optional(*p) : std::nullopt;
}

Context WithAccount(const Context& ctx, domain::User account) { return ctx.withValue(std::move(account)); }

const domain::User* AccountFromContext(const Context& ctx) { return ctx.value<domain::User>(); }

}  // namespace zarn::auth
