#include "internal/store/statement.h"

#include <vector>

namespace zarn::store {

namespace {

std::vector<std::string_view> splitColumns(std::string_view columns) {
  std::vector<std::string_view> names;
  while (!columns.empty()) {
    size_t comma = columns.find(',');
    names.push_back(columns.substr(0, comma));
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
    while (columns.starts_with(' ')) columns.remove_prefix(1);
  }
  return names;
}

// "a, b" from the names, each written through `item`.
template <typename Item>
std::string joined(const std::vector<std::string_view>& names, Item item) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += item(name);
  }
  return out;
}

}  // namespace

std::string selectFrom(std::string_view table, std::string_view columns, std::string_view tail) {
  std::string sql = "SELECT " + std::string(columns) + " FROM " + std::string(table);
  if (!tail.empty()) sql += " " + std::string(tail);
  return sql;
}

std::string insertInto(std::string_view table, std::string_view columns) {
  auto placeholders = joined(splitColumns(columns), [](std::string_view) { return std::string("?"); });
  return "INSERT INTO " + std::string(table) + " (" + std::string(columns) + ") VALUES (" + placeholders +
         ")";
}

std::string upsertInto(std::string_view table, std::string_view columns) {
  std::vector<std::string_view> updated;
  for (std::string_view name : splitColumns(columns)) {
    if (name != "id" && name != "created_at") updated.push_back(name);
  }
  auto assignments = joined(
      updated, [](std::string_view name) { return std::string(name) + " = excluded." + std::string(name); });
  return insertInto(table, columns) + " ON CONFLICT (id) DO UPDATE SET " + assignments;
}

std::string deleteFrom(std::string_view table, std::string_view tail) {
  return "DELETE FROM " + std::string(table) + " " + std::string(tail);
}

}  // namespace zarn::store
