/*
 * Builds a random version-4 UUID from 16 bytes of OpenSSL's RAND_bytes, forcing the version and
 * variant bits, then writing each byte as two lower-case hex digits.
 */
#include "internal/store/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace zarn::store {

Result<std::string> newUUID() {
  std::array<uint8_t, 16> b;
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    return fail("new uuid: secure random source failed");
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace zarn::store
