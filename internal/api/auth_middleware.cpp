#include "internal/api/auth_middleware.h"

#include "internal/api/json_io.h"
#include "internal/api/response.h"
#include "internal/auth/context.h"
#include "internal/core/strings.h"
#include "internal/domain/messages/auth.h"
#include "internal/service/secrets.h"

namespace zarn::api {

namespace {

// The bearer token as presented, kept in the request context for logout.
struct PresentedToken {
  std::string value;
};

// An agent's request: the shared token, then the agents' principal, who sees every row.
void asAgent(const std::string& serviceToken, Request& req, Response& res, const Handler& next) {
  if (serviceToken.empty() || !service::secretsEqual(req.header("X-Service-Token"), serviceToken)) {
    return writeError(res, 401, domain::messages::auth::kInvalidServiceToken);
  }
  req.setContext(auth::WithPrincipal(req.context(), domain::Principal{"", std::string(domain::RoleAdmin)}));
  next(req, res);
}

// A user's request: a session that is still valid, then its account as the principal.
void asUser(const service::AuthService& auth, Request& req, Response& res, const Handler& next) {
  std::string token = extractBearer(req);
  if (token.empty()) return writeError(res, 401, domain::messages::auth::kMissingBearer);
  auto account = auth.Authenticate(req.context(), token);
  if (!account) return writeError(res, 401, domain::messages::auth::kInvalidToken);
  domain::Principal principal{account->ID, account->Role};
  Context ctx = req.context().withValue(PresentedToken{std::move(token)});
  req.setContext(auth::WithAccount(auth::WithPrincipal(ctx, std::move(principal)), std::move(*account)));
  next(req, res);
}

}  // namespace

std::string extractBearer(const Request& req) {
  std::string_view header = req.header("Authorization");
  if (header.size() < 7 || !header.starts_with("Bearer ")) return "";
  return std::string(trimSpace(header.substr(7)));
}

std::string tokenFromContext(const Context& ctx) {
  const auto* token = ctx.value<PresentedToken>();
  return token ? token->value : "";
}

Middleware AuthMiddleware(std::string serviceToken, const service::AuthService& auth) {
  return [serviceToken = std::move(serviceToken), &auth](Handler next) -> Handler {
    return [serviceToken, &auth, next = std::move(next)](Request& req, Response& res) {
      // The router records the route before the chain runs; a request it did not look up is
      // held to a session.
      switch (req.route() ? req.route()->credential : Credential::Bearer) {
        case Credential::None:
          return next(req, res);
        case Credential::ServiceToken:
          return asAgent(serviceToken, req, res, next);
        case Credential::Bearer:
          return asUser(auth, req, res, next);
      }
    };
  };
}

}  // namespace zarn::api
