/*
 * Hashes passwords with bcrypt through crypt's reentrant calls. Draws session tokens from
 * OpenSSL's random source and keys them by their SHA-256 digest, both written out by hex. Every
 * comparison of secrets goes through secretsEqual.
 */
#include "internal/service/secrets.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace zarn::service {

namespace {

constexpr size_t kBcryptMaxPassword = 72;
constexpr int kBcryptCost = 10;

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    // The high four bits of each byte give the first digit, so 0xa7 becomes "a7".
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

// bcrypt reads the password as a C string: it would ignore everything from a NUL byte on, and
// beyond 72 bytes.
bool hashable(std::string_view password) {
  return password.size() <= kBcryptMaxPassword && password.find('\0') == std::string_view::npos;
}

// crypt_rn with a heap-allocated work area (it is 32 KiB); nullopt on failure.
std::optional<std::string> bcrypt(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
  // crypt_rn may report a failure with a null result or with a string that starts with '*'; both
  // count as a failure here.
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace

Result<std::string> hashPassword(std::string_view password) {
  // Checked before hashable so that an overlong password gets its own message. Anything that
  // reaches the next check can only fail on a NUL byte.
  if (password.size() > kBcryptMaxPassword) return fail("password length exceeds 72 bytes");
  if (!hashable(password)) return fail("password contains a NUL byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random buffer of size 0 leaves the salt's random bytes to the library.
  if (crypt_gensalt_rn("$2a$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return fail("gensalt: " + errnoText(errno));
  }
  auto hash = bcrypt(password, setting);
  if (!hash) return fail("hashing failed: " + errnoText(errno));
  return *hash;
}

bool passwordMatches(std::string_view password, const std::string& hash) {
  // A hash without the bcrypt prefix is never handed to crypt, so a stored value of another scheme
  // cannot match.
  if (!hashable(password) || !hash.starts_with("$2")) return false;
  auto computed = bcrypt(password, hash.c_str());
  return computed && secretsEqual(*computed, hash);
}

Result<std::string> newSessionToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail("secure random source failed");
  return hex(bytes, sizeof bytes);
}

std::string sessionKey(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return hex(digest, sizeof digest);
}

bool secretsEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zarn::service
