#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/value.h"

namespace zarn::store {

// A row as the change feed keeps it: its stored columns by name, with times as their stored text
// (the feed holds them as JSON, which has no type for a time).
using StoredColumns = std::map<std::string, dqlite::Value, std::less<>>;

// Reads a value into a field as a row's scan does, but takes a time also as its stored text.
template <typename T>
Status readStored(const dqlite::Value& value, T& out) {
  return dqlite::scanValue(value, out);
}
Status readStored(const dqlite::Value& value, Time& out);
template <typename T>
Status readStored(const dqlite::Value& value, std::optional<T>& out) {
  if (value.isNull()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto st = readStored(value, inner); !st) return st;
  out = std::move(inner);
  return {};
}

// The column `name` into `field`; a column that is not there leaves the field as it is.
template <typename T>
Status readColumn(const StoredColumns& columns, std::string_view name, T& field) {
  auto column = columns.find(name);
  if (column == columns.end()) return {};
  if (auto st = readStored(column->second, field); !st)
    return wrapped("column " + std::string(name), st.error());
  return {};
}

}  // namespace zarn::store
