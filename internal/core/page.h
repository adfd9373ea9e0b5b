#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

// Where a listing's row stands in the listing's order, unique within it: a number (most listings:
// the row's creation time in nanoseconds) and a text (most listings: the row's id). A page goes on
// after the key of the last row of the page before.
struct PageKey {
  int64_t number = 0;
  std::string text;

  bool operator==(const PageKey&) const = default;
};

// One page asked for: at most `limit` rows, from the listing's start or after a key.
struct PageRequest {
  std::optional<PageKey> after;
  size_t limit = 0;
};

// The rows of one page and, when more follow, the key to ask for the next one after.
template <typename T>
struct Page {
  std::vector<T> items;
  std::optional<PageKey> next;
};

// The same page with each row converted.
template <typename T, typename Convert>
auto convertPage(Page<T> page, Convert convert) -> Page<decltype(convert(page.items.front()))> {
  Page<decltype(convert(page.items.front()))> out;
  out.items.reserve(page.items.size());
  for (auto& item : page.items) out.items.push_back(convert(item));
  out.next = std::move(page.next);
  return out;
}

}  // namespace zarn
