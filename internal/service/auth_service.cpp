/*
 * Registers accounts, logs them in and maps bearer tokens back to users, over a user repository
 * and a session repository that it only references. Register and EnsureAdmin both go through
 * create, which trims and validates the login, refuses a taken one, stores a password hash and
 * opens a first session through issueSession, the step Login also ends with. Sessions are stored
 * under sessionKey of their token, the same key Authenticate, Validate and Logout compute; the raw
 * token goes only to the caller.
 */
#include "internal/service/auth_service.h"

#include <unicode/uchar.h>

#include "internal/core/strings.h"
#include "internal/core/utf8.h"
#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"
#include "internal/service/secrets.h"
#include "internal/store/errors.h"
#include "internal/store/uuid.h"

namespace zarn::service {

// Each carries a kind that callers can match with is(), as well as the error itself.
const Error ErrInvalidCredentials("invalid credentials", ErrorKind::Unauthenticated);
const Error ErrInvalidLogin("invalid login format", ErrorKind::Invalid);
const Error ErrInvalidPassword("invalid password format", ErrorKind::Invalid);
const Error ErrPasswordHasNUL("password contains a NUL byte", ErrorKind::Invalid);
const Error ErrLoginTaken("login already taken", ErrorKind::Conflict);

namespace {

// 168 hours, added to the issue time to set a session's expiry.
constexpr auto kSessionLifetime = std::chrono::hours(24 * 7);

}  // namespace

domain::User userEntityToModel(const store::UserEntity& e) {
  return domain::User{
      .ID = e.ID, .Login = e.Login, .Role = e.Role, .CreatedAt = domain::formatTime(e.CreatedAt)};
}

Status validateLogin(std::string_view login) {
  // Bytes, not characters, and checked before decoding: 17 two-byte Cyrillic letters are 34 bytes
  // and fail.
  if (login.size() < 3 || login.size() > 32) return fail(ErrInvalidLogin);
  for (std::string_view rest = login; !rest.empty();) {
    // One UTF-8 sequence at a time; an invalid byte refuses the login.
    const Rune rune = decodeRune(rest);
    if (!rune.valid) return fail(ErrInvalidLogin);
    const UChar32 c = UChar32(rune.codePoint);
    // ICU's classes admit letters and decimal digits of any script, such as Arabic-Indic digits.
    if (!u_isalpha(c) && !u_isdigit(c) && c != '_' && c != '.' && c != '-') return fail(ErrInvalidLogin);
    rest.remove_prefix(rune.size);
  }
  return {};
}

Status validatePassword(std::string_view password) {
  // Checked as given, untrimmed; a 100-byte password passes here although hashing later refuses
  // anything over 72 bytes.
  if (password.size() < 6 || password.size() > 128) return fail(ErrInvalidPassword);
  if (password.find('\0') != std::string_view::npos) return fail(ErrPasswordHasNUL);
  return {};
}

Result<std::string> AuthService::issueSession(const Context& ctx, const std::string& userID) const {
  auto token = newSessionToken();
  if (!token) return wrapped("rand", token.error());
  Time issued = now();
  store::SessionEntity session{sessionKey(*token), userID, issued, issued + kSessionLifetime};
  if (auto st = sessions_.Save(ctx, session); !st) return wrapped("save session", st.error());
  return *token;
}

Result<Session> AuthService::create(const Context& ctx, std::string_view rawLogin, std::string_view password,
                                    std::string_view role) const {
  // Only the login is trimmed, and before validation, so it is checked and stored without
  // surrounding whitespace.
  std::string_view login = trimSpace(rawLogin);
  if (auto st = validateLogin(login); !st) return fail(st.error());
  if (auto st = validatePassword(password); !st) return fail(st.error());
  // Only ErrNotFound lets registration go on; a found account means taken, and any other error is
  // returned wrapped.
  if (auto existing = users_.FindByLogin(ctx, login); existing) {
    return fail(ErrLoginTaken);
  } else if (!is(existing.error(), store::ErrNotFound)) {
    return wrapped("find by login", existing.error());
  }
  auto hash = hashPassword(password);
  if (!hash) return wrapped("bcrypt", hash.error());
  auto id = store::newUUID();
  if (!id) return fail(id.error());
  store::UserEntity user{*id, std::string(login), *hash, std::string(role), now()};
  if (auto st = users_.Save(ctx, user); !st) {
    // Another registration of the same login won the race between the lookup and this insert.
    if (is(st.error(), ErrorKind::Conflict)) return fail(ErrLoginTaken);
    return wrapped("save user", st.error());
  }
  auto token = issueSession(ctx, user.ID);
  if (!token) return fail(token.error());
  return Session{userEntityToModel(user), *token};
}

Status AuthService::EnsureAdmin(const Context& ctx, std::string_view login, std::string_view password) const {
  auto admins = users_.CountByRole(ctx, domain::RoleAdmin);
  if (!admins) return wrapped("count admins", admins.error());
  // Any existing admin makes this a no-op, whatever login and password are passed.
  if (*admins > 0) return {};
  auto created = create(ctx, login, password, domain::RoleAdmin);
  if (!created) return fail(created.error());
  return {};
}

Result<Session> AuthService::Register(const Context& ctx, std::string_view login,
                                      std::string_view password) const {
  return create(ctx, login, password, domain::RoleUser);
}

Result<Session> AuthService::Login(const Context& ctx, std::string_view rawLogin,
                                   std::string_view password) const {
  const std::string_view login = trimSpace(rawLogin);
  // No account holds a NUL byte in its login: registration refuses it.
  if (login.find('\0') != std::string_view::npos) return fail(ErrInvalidCredentials);
  auto user = users_.FindByLogin(ctx, login);
  // An unknown login and a wrong password give the same ErrInvalidCredentials, so the answer does
  // not tell which was wrong.
  if (!user && is(user.error(), store::ErrNotFound)) return fail(ErrInvalidCredentials);
  if (!user) return wrapped("find by login", user.error());
  if (!passwordMatches(password, user->PasswordHash)) return fail(ErrInvalidCredentials);
  auto token = issueSession(ctx, user->ID);
  if (!token) return fail(token.error());
  return Session{userEntityToModel(*user), *token};
}

Result<domain::User> AuthService::Authenticate(const Context& ctx, std::string_view token) const {
  if (token.empty()) return fail(ErrInvalidCredentials);
  auto user = users_.FindBySession(ctx, sessionKey(token));
  if (!user && is(user.error(), store::ErrNotFound)) return fail(ErrInvalidCredentials);
  if (!user) return wrapped("find session user", user.error());
  return userEntityToModel(*user);
}

Result<domain::Principal> AuthService::Validate(const Context& ctx, std::string_view token) const {
  auto user = Authenticate(ctx, token);
  if (!user) return fail(user.error());
  return domain::Principal{std::move(user->ID), std::move(user->Role)};
}

Result<domain::User> AuthService::Me(const Context& ctx, const domain::Principal& principal) const {
  // Looks up by ID alone; the principal's role is not consulted and errors come back unwrapped.
  auto user = users_.FindByID(ctx, principal.UserID);
  if (!user) return fail(user.error());
  return userEntityToModel(*user);
}

Status AuthService::Logout(const Context& ctx, std::string_view token) const {
  // Deletes only this token's session; other sessions of the same user keep working.
  return sessions_.DeleteByToken(ctx, sessionKey(token));
}

}  // namespace zarn::service
