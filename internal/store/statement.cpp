/*
 * Builds SQL text from a table name and its comma-separated column list. splitColumns turns the
 * list into names, joined renders them through a per-name pattern, and the public builders
 * assemble each statement around them. upsertInto and updateExisting both end with
 * onConflictUpdate, so they update the same columns. Values are bound in the order the
 * placeholders appear, so the columns always come first.
 */
#include "internal/store/statement.h"

#include <vector>

namespace zarn::store {

namespace {

// Cuts at each comma and drops the spaces that follow it, so "id, kind" gives "id" and "kind";
// spaces before a comma stay. The views point into the storage behind `columns`.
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

// "?, ?, …", one per column.
std::string placeholders(std::string_view columns) {
  return joined(splitColumns(columns), [](std::string_view) { return std::string("?"); });
}

// " ON CONFLICT (id) DO UPDATE SET c = excluded.c, …" for every column but id and created_at.
std::string onConflictUpdate(std::string_view columns) {
  std::vector<std::string_view> updated;
  for (std::string_view name : splitColumns(columns)) {
    // In the assignments, excluded.c names the value that the rejected insert carried, so the
    // conflicting row takes the new values.
    if (name != "id" && name != "created_at") updated.push_back(name);
  }
  auto assignments = joined(updated, [](std::string_view name) {
    std::string assignment(name);
    return assignment.append(" = excluded.").append(name);
  });
  return std::string(" ON CONFLICT (id) DO UPDATE SET ").append(assignments);
}

}  // namespace

// Appended piece by piece rather than with operator+ on temporaries, in which g++ 12 at -O3 sees
// overlapping copies that cannot happen (-Wrestrict).

std::string selectFrom(std::string_view table, std::string_view columns, std::string_view tail) {
  std::string sql = "SELECT ";
  sql.append(columns).append(" FROM ").append(table);
  if (!tail.empty()) sql.append(" ").append(tail);
  return sql;
}

std::string insertInto(std::string_view table, std::string_view columns) {
  std::string sql = "INSERT INTO ";
  sql.append(table)
      .append(" (")
      .append(columns)
      .append(") VALUES (")
      .append(placeholders(columns))
      .append(")");
  return sql;
}

std::string upsertInto(std::string_view table, std::string_view columns) {
  return insertInto(table, columns).append(onConflictUpdate(columns));
}

std::string updateExisting(std::string_view table, std::string_view columns, std::string_view condition) {
  std::string sql = "INSERT INTO ";
  // The SELECT of placeholders yields a row only when the EXISTS finds the id. That row then
  // conflicts on id, and the ON CONFLICT update runs; a missing row yields nothing to insert.
  // Values are bound as every column, then the id, then the condition's values.
  sql.append(table).append(" (").append(columns).append(") SELECT ").append(placeholders(columns));
  sql.append(" WHERE EXISTS (SELECT 1 FROM ").append(table).append(" WHERE id = ?");
  if (!condition.empty()) sql.append(" AND ").append(condition);
  sql.append(")");
  return sql.append(onConflictUpdate(columns));
}

std::string updateColumns(std::string_view table, std::string_view columns, std::string_view tail) {
  auto assignments =
      joined(splitColumns(columns), [](std::string_view name) { return std::string(name).append(" = ?"); });
  std::string sql = "UPDATE ";
  sql.append(table).append(" SET ").append(assignments);
  if (!tail.empty()) sql.append(" ").append(tail);
  return sql;
}

std::string inList(std::string_view column, size_t count) {
  std::string sql(column);
  sql.append(" IN (");
  // A count of 3 gives "id IN (?, ?, ?)"; a count of 0 gives "id IN ()".
  for (size_t i = 0; i < count; ++i) sql.append(i == 0 ? "?" : ", ?");
  return sql.append(")");
}

std::string deleteFrom(std::string_view table, std::string_view tail) {
  std::string sql = "DELETE FROM ";
  // The tail is appended as given, so an empty one leaves the statement with no WHERE.
  sql.append(table).append(" ").append(tail);
  return sql;
}

}  // namespace zarn::store
