/*
 * Sorts each request by its path and demands the matching credential. The exact anonymous paths
 * pass untouched, and so do paths outside /api/v1/. Agent paths (the fixed prefixes plus the
 * inventory path) need an X-Service-Token equal to the configured token and then run as an admin
 * principal with an empty ID. Every other /api/v1/ path needs a bearer session token that
 * AuthService::Authenticate accepts. For bearer requests the token, principal and account go into
 * the context, where tokenFromContext and the handlers read them.
 */
#include "internal/api/auth_middleware.h"

#include <array>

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

// Matched exactly, so "/api/v1/auth/login/" with a trailing slash falls to the bearer check.
constexpr std::array<std::string_view, 4> kAnonymousPaths = {"/healthz", "/metrics", "/api/v1/auth/login",
                                                             "/api/v1/auth/register"};
constexpr std::array<std::string_view, 5> kServicePrefixes = {
    "/api/v1/vm/compute/", "/api/v1/disk/bs/", "/api/v1/storage-pool/bs/", "/api/v1/physical-volume/bs/",
    "/api/v1/attachment/compute/"};
constexpr std::string_view kInventoryPath = "/api/v1/block-device/_inventory";

}  // namespace

bool isAnonymousPath(std::string_view path) {
  for (auto p : kAnonymousPaths) {
    if (path == p) return true;
  }
  return false;
}

bool isServicePath(std::string_view path) {
  for (auto prefix : kServicePrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return path == kInventoryPath;
}

std::string extractBearer(const Request& req) {
  std::string_view header = req.header("Authorization");
  // The scheme match is case-sensitive and needs one space after it, so "bearer abc" and a bare
  // "Bearer" both give "". A token that is all whitespace also trims to "".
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
      std::string_view path = req.path();
      if (isAnonymousPath(path)) return next(req, res);
      if (isServicePath(path)) {
        // With an empty configured token, every agent path is refused, including a request whose
        // header is empty too.
        if (serviceToken.empty() || !service::secretsEqual(req.header("X-Service-Token"), serviceToken)) {
          return writeError(res, 401, domain::messages::auth::kInvalidServiceToken);
        }
        req.setContext(
            auth::WithPrincipal(req.context(), domain::Principal{"", std::string(domain::RoleAdmin)}));
        return next(req, res);
      }
      // Paths such as "/" or "/api/v1" without a trailing slash skip authentication, and the
      // router then answers them (404 in the tests).
      if (!path.starts_with("/api/v1/")) return next(req, res);

      std::string token = extractBearer(req);
      if (token.empty()) return writeError(res, 401, domain::messages::auth::kMissingBearer);
      auto account = auth.Authenticate(req.context(), token);
      if (!account) return writeError(res, 401, domain::messages::auth::kInvalidToken);
      domain::Principal principal{account->ID, account->Role};
      // The presented token is stored before the principal and account are added, which is what
      // lets logout find it later through tokenFromContext.
      Context ctx = req.context().withValue(PresentedToken{std::move(token)});
      req.setContext(auth::WithAccount(auth::WithPrincipal(ctx, std::move(principal)), std::move(*account)));
      next(req, res);
    };
  };
}

}  // namespace zarn::api
