/*
 * Percent-decodes and percent-encodes URL components and reads named parameters from raw query
 * strings. Both readers walk the pairs with forEachQueryPair and decode each name with
 * queryPairName. queryValue skips pairs it cannot read and keeps looking. findQueryParam settles
 * on the first pair whose name matches, even when its value turns out malformed.
 */
#include "internal/api/url.h"

#include <optional>

namespace zarn::api {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isPathSafe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

}  // namespace

bool unescapeInto(std::string_view escaped, bool plusIsSpace, std::string& out) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // An escape needs two more characters, so a trailing "%4" or a lone "%" fails rather than
      // reading past the end.
      if (i + 2 >= escaped.size()) return false;
      const int hi = hexValue(escaped[i + 1]);
      const int lo = hexValue(escaped[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%2f" gives 2*16+15 = 47, the byte '/'. The decoded byte is not looked at again, so "%2B"
      // stays a plus even with plusIsSpace.
      out += char(hi * 16 + lo);
      i += 2;
    }
  }
  return true;
}

void escapePathInto(std::string_view path, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (isPathSafe(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

std::string queryValue(std::string_view rawQuery, std::string_view name) {
  std::optional<std::string> found;
  std::string key, value;
  forEachQueryPair(rawQuery, [&](std::string_view pair) {
    // A ";" anywhere in the pair, name included, makes the pair unreadable here, and a later pair
    // of the same name can still be found.
    if (found || pair.find(';') != std::string_view::npos || !queryPairName(pair, key) || key != name) return;
    const std::size_t eq = pair.find('=');
    value.clear();
    // A pair with no "=" yields an empty value. value is cleared first because unescapeInto
    // appends, and a failed decode leaves found unset.
    if (eq != std::string_view::npos && !unescapeInto(pair.substr(eq + 1), true, value)) return;
    found = value;
  });
  return found.value_or("");
}

bool queryPairName(std::string_view pair, std::string& name) {
  name.clear();
  return unescapeInto(pair.substr(0, pair.find('=')), true, name);
}

QueryParam findQueryParam(std::string_view rawQuery, std::string_view name) {
  QueryParam found;
  std::string key;
  forEachQueryPair(rawQuery, [&](std::string_view pair) {
    if (found.present || !queryPairName(pair, key) || key != name) return;
    found.present = true;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view raw = pair.substr(eq + 1);
    // Only the value is tested for ";". A name containing one simply never equals `name` after
    // decoding.
    found.malformed = raw.find(';') != std::string_view::npos || !unescapeInto(raw, true, found.value);
  });
  return found;
}

}  // namespace zarn::api
