/*
 * Serves the authentication endpoints. Register and login decode a login and password body, run
 * the matching AuthService call and answer with the session token and user. Logout and me instead
 * rely on the token, principal and account that the authentication middleware stored in the
 * request context. Service errors from register and login become HTTP statuses through
 * mapAuthError, and any error it does not recognise is written as an internal error together with
 * its cause.
 */
#include "internal/api/auth_handler.h"

#include "internal/api/auth_middleware.h"
#include "internal/api/json_io.h"
#include "internal/api/service_error.h"
#include "internal/auth/context.h"
#include "internal/domain/messages/auth.h"
#include "internal/domain/messages/common.h"
#include "internal/json/sorted_object.h"

namespace zarn::api {

namespace {

using domain::authRequest;
using domain::authResponse;

using SessionCall = Result<service::Session> (service::AuthService::*)(const Context&, std::string_view,
                                                                       std::string_view) const;

// Shared by register and login, which differ only in the AuthService member passed as call.
// Malformed JSON stops with 400 before the service is called. A failed Result goes through
// mapAuthError, and success writes 200 with the session token and user.
void answerSession(const service::AuthService& auth, SessionCall call, Request& req, Response& res) {
  authRequest body;
  if (!decodeJSON(req, body)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  // Invokes the chosen const member on auth through the member pointer, passing the request's
  // context.
  auto session = (auth.*call)(req.context(), body.Login, body.Password);
  if (!session) return mapAuthError(res, session.error());
  writeJSON(res, 200, authResponse{session->token, session->user});
}

}  // namespace

// Checks run in order and the first match wins. Anything unmatched falls through to a 500 that
// also carries err; for example, the bcrypt length error for a 100-byte password ends there.
void mapAuthError(Response& res, const Error& err) {
  using namespace service;
  using namespace domain::messages::auth;
  if (is(err, ErrInvalidCredentials)) return writeError(res, 401, kInvalidCredentials);
  if (is(err, ErrLoginTaken)) return writeError(res, 409, kLoginTaken);
  if (is(err, ErrInvalidLogin)) return writeError(res, 400, kLoginFormat);
  if (is(err, ErrInvalidPassword)) return writeError(res, 400, kPasswordFormat);
  if (is(err, ErrPasswordHasNUL)) return writeError(res, 400, kPasswordNUL);
  writeInternalError(res, domain::messages::common::kInternalError, err);
}

// Paths are relative to /api/v1/auth. Logout and me keep the router's default blocking class,
// which the tests expect to be Blocking::Yes.
void AuthHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/auth");
  // Both hash a password.
  r.post(
      "/register", [this](Request& req, Response& res) { registerUser(req, res); }, Blocking::CpuBound);
  r.post(
      "/login", [this](Request& req, Response& res) { login(req, res); }, Blocking::CpuBound);
  r.post("/logout", [this](Request& req, Response& res) { logout(req, res); });
  r.get("/me", [this](Request& req, Response& res) { me(req, res); });
}

void AuthHandler::registerUser(Request& req, Response& res) const {
  answerSession(auth_, &service::AuthService::Register, req, res);
}

void AuthHandler::login(Request& req, Response& res) const {
  answerSession(auth_, &service::AuthService::Login, req, res);
}

// The token comes from the context rather than the header, so it is empty unless the middleware
// authenticated this request with a bearer token. A failed Logout is answered as a 500, not a 401.
void AuthHandler::logout(Request& req, Response& res) const {
  std::string token = tokenFromContext(req.context());
  if (token.empty()) return writeError(res, 401, domain::messages::auth::kMissingBearer);
  if (auto st = auth_.Logout(req.context(), token); !st)
    return writeInternalError(res, domain::messages::auth::kLogoutFailed, st.error());
  writeJSON(res, 200, json::SortedObject().add("status", "ok"));
}

// A missing principal gives 401. Otherwise the account the middleware attached is written as is,
// and the AuthService::Me lookup runs only for a principal that has no account in the context.
void AuthHandler::me(Request& req, Response& res) const {
  auto principal = auth::FromContext(req.context());
  if (!principal) return writeError(res, 401, domain::messages::auth::kUnauthenticated);
  // Authentication read the account a moment ago, for this very request.
  if (const auto* account = auth::AccountFromContext(req.context())) return writeJSON(res, 200, *account);
  auto user = auth_.Me(req.context(), *principal);
  if (!user) return writeInternalError(res, domain::messages::auth::kLookupFailed, user.error());
  writeJSON(res, 200, *user);
}

}  // namespace zarn::api
