/*
 * Two text helpers for API paths: one checks the dashed 8-4-4-4-12 hex form of an id, the other
 * percent-escapes one URL path segment.
 */
#include "tools/zarnctl/kinds.h"

#include <cctype>
#include <cstdio>

namespace zarn::zarnctl {

bool looksLikeID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string escapePathSegment(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    // Unreserved characters pass unchanged; every other byte, including '/', becomes %XX, so a
    // space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace zarn::zarnctl
