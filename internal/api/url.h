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

// The first pair of `name` in a raw query string, for a parameter whose absence means something
// else than any value: absent, present with its unescaped value, or present but unreadable (a
// malformed escape or a ";" in its value).
struct QueryParam {
  bool present = false;
  bool malformed = false;
  std::string value;
};
QueryParam findQueryParam(std::string_view rawQuery, std::string_view name);

// Calls `visit(rawPair)` for each non-empty "name=value" pair of a raw query string, in order.
template <typename Visit>
void forEachQueryPair(std::string_view rawQuery, Visit visit) {
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (!pair.empty()) visit(pair);
  }
}

// The unescaped name of a raw "name=value" pair; false when it cannot be read.
bool queryPairName(std::string_view pair, std::string& name);

}  // namespace zarn::api
