/*
 * Declares the auth family's texts; each repeats the same English in the Russian slot, so Text::in
 * yields the same words in either language. None has placeholders, so every one is used without
 * arguments.
 */
#pragma once

#include "internal/domain/message.h"

// Accounts, sessions and credentials.
namespace zarn::domain::messages::auth {

inline constexpr Message kInvalidServiceToken{"auth.invalid_service_token", "invalid service token",
                                              "invalid service token"};
inline constexpr Message kMissingBearer{"auth.missing_bearer", "missing bearer token",
                                        "missing bearer token"};
inline constexpr Message kInvalidToken{"auth.invalid_token", "invalid token", "invalid token"};
inline constexpr Message kInvalidCredentials{"auth.invalid_credentials", "invalid credentials",
                                             "invalid credentials"};
inline constexpr Message kLoginTaken{"auth.login_taken", "login already taken", "login already taken"};
// The length and character bounds are spelled into the wording, so changing them means editing
// both slots by hand.
inline constexpr Message kLoginFormat{"auth.login_format", "login must be 3-32 chars, [A-Za-z0-9_.-]",
                                      "login must be 3-32 chars, [A-Za-z0-9_.-]"};
inline constexpr Message kPasswordFormat{"auth.password_format", "password must be 6-128 chars",
                                         "password must be 6-128 chars"};
inline constexpr Message kPasswordNUL{"auth.password_nul", "password must not contain NUL bytes",
                                      "password must not contain NUL bytes"};
inline constexpr Message kUnauthenticated{"auth.unauthenticated", "unauthenticated", "unauthenticated"};
inline constexpr Message kLogoutFailed{"auth.logout_failed", "logout failed", "logout failed"};
inline constexpr Message kLookupFailed{"auth.lookup_failed", "lookup failed", "lookup failed"};

// Eleven entries, one per constant above; a constant left out here escapes the key, placeholder
// and ASCII checks.
inline constexpr Message kCatalogue[] = {
    kInvalidServiceToken, kMissingBearer, kInvalidToken,    kInvalidCredentials, kLoginTaken,  kLoginFormat,
    kPasswordFormat,      kPasswordNUL,   kUnauthenticated, kLogoutFailed,       kLookupFailed};

}  // namespace zarn::domain::messages::auth
