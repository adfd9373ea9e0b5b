#pragma once

#include <string>
#include <string_view>

#include "internal/core/error.h"

// Password hashes and session tokens.
namespace zarn::service {

// bcrypt, version 2a, cost 10. Passwords over 72 bytes or with a NUL byte are refused: bcrypt
// would silently ignore the rest of them.
Result<std::string> hashPassword(std::string_view password);
// True when `password` hashes to `hash`; any failure counts as a mismatch.
bool passwordMatches(std::string_view password, const std::string& hash);

// 32 bytes from the secure random source as 64 lower-case hex characters.
Result<std::string> newSessionToken();
// What the session table stores instead of the token: its SHA-256 digest in lower-case hex.
std::string sessionKey(std::string_view token);

// Compares two secrets in time that does not depend on where they differ.
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace zarn::service
