#pragma once

#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/principal.h"
#include "internal/domain/user.h"
#include "internal/store/session_repo.h"
#include "internal/store/user_repo.h"

namespace zarn::service {

extern const Error ErrInvalidCredentials;  // "invalid credentials"
extern const Error ErrInvalidLogin;        // "invalid login format"
extern const Error ErrInvalidPassword;     // "invalid password format"
extern const Error ErrPasswordHasNUL;      // "password contains a NUL byte"
extern const Error ErrLoginTaken;          // "login already taken"

// An account as clients see it: never the password hash.
domain::User userEntityToModel(const store::UserEntity& e);

// A user and the session token handed out once, at registration or login.
struct Session {
  domain::User user;
  std::string token;
};

// Accounts and sessions: the bootstrap administrator, registration, login, logout and token
// validation. Only the SHA-256 digest of a session token is stored.
class AuthService {
 public:
  AuthService(const store::UserRepo& users, const store::SessionRepo& sessions)
      : users_(users), sessions_(sessions) {}

  // Creates the administrator when no account has the role "admin".
  Status EnsureAdmin(const Context& ctx, std::string_view login, std::string_view password) const;
  Result<Session> Register(const Context& ctx, std::string_view login, std::string_view password) const;
  Result<Session> Login(const Context& ctx, std::string_view login, std::string_view password) const;
  // The account behind a bearer token, as it is now; ErrInvalidCredentials when the token opens
  // no valid session.
  Result<domain::User> Authenticate(const Context& ctx, std::string_view token) const;
  // The caller behind a bearer token, with the role the account holds now.
  Result<domain::Principal> Validate(const Context& ctx, std::string_view token) const;
  Result<domain::User> Me(const Context& ctx, const domain::Principal& principal) const;
  Status Logout(const Context& ctx, std::string_view token) const;

 private:
  Result<Session> create(const Context& ctx, std::string_view login, std::string_view password,
                         std::string_view role) const;
  Result<std::string> issueSession(const Context& ctx, const std::string& userID) const;

  const store::UserRepo& users_;
  const store::SessionRepo& sessions_;
};

// 3 to 32 bytes of Unicode letters, decimal digits, "_", "." and "-".
Status validateLogin(std::string_view login);
// 6 to 128 bytes of anything but NUL, which would cut the password short where it is hashed.
Status validatePassword(std::string_view password);

}  // namespace zarn::service
