/*
 * Gives the account and login records their JSON form through one field table each; every encode
 * and decode overload passes its record straight to its table. The auth response nests the account
 * under "user".
 */
#include "internal/domain/user.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

// createdAt is left out when empty; id, login and role are not marked that way.
constexpr auto kUserFields =
    json::fields("User", member("id", &User::ID), member("login", &User::Login), member("role", &User::Role),
                 omitEmpty("createdAt", &User::CreatedAt));

// The password is a plain member, so encoding an authRequest writes it along with the login.
constexpr auto kAuthRequestFields = json::fields("authRequest", member("login", &authRequest::Login),
                                                 member("password", &authRequest::Password));

constexpr auto kAuthResponseFields =
    json::fields("authResponse", member("token", &authResponse::Token), member("user", &authResponse::User));

}  // namespace

void encode(json::Writer& w, const User& user) { kUserFields.write(w, user); }
Status decode(const json::Value& value, User& user) { return kUserFields.read(value, user); }
void encode(json::Writer& w, const authRequest& request) { kAuthRequestFields.write(w, request); }
Status decode(const json::Value& value, authRequest& request) {
  return kAuthRequestFields.read(value, request);
}
void encode(json::Writer& w, const authResponse& response) { kAuthResponseFields.write(w, response); }
Status decode(const json::Value& value, authResponse& response) {
  return kAuthResponseFields.read(value, response);
}

}  // namespace zarn::domain
