#pragma once

#include <string>
#include <string_view>

namespace zarn::api {

// Appends `escaped` with its %XX escapes resolved; with `plusIsSpace` (query components) a
// "+" becomes a space. Returns false on a malformed escape, leaving `out` partly written.
bool unescapeInto(std::string_view escaped, bool plusIsSpace, std::string& out);

// Appends `path` escaped the way URL paths are canonically written: every byte but letters,
// digits, "-_.~" and "$&+,/:;=@" as %XX with upper-case hex digits.
void escapePathInto(std::string_view path, std::string& out);

// The first value of `name` in a raw query string ("a=1&b=2"), unescaped; "" when absent.
// Pairs with malformed escapes or a ";" in them are skipped.
std::string queryValue(std::string_view rawQuery, std::string_view name);

}  // namespace zarn::api
