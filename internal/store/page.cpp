/*
 * Builds the SQL text of keyset-paged listings and binds a creation-time key. pageStatements joins
 * a select, an optional condition and a keyset into a first-page statement and an after-key
 * statement, and records both in a list that madePageStatements hands to tests.
 */
#include "internal/store/page.h"

#include <chrono>

namespace zarn::store {

namespace {

// "a DESC, b DESC" from "a, b".
std::string descendingOrder(std::string_view columns) {
  // For example "created_at, id" becomes "created_at DESC, id DESC"; leading spaces after each
  // comma are stripped.
  std::string order;
  while (!columns.empty()) {
    const size_t comma = columns.find(',');
    if (!order.empty()) order += ", ";
    order.append(columns.substr(0, comma)).append(" DESC");
    columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
    while (columns.starts_with(' ')) columns.remove_prefix(1);
  }
  return order;
}

std::vector<std::string>& made() {
  // A function-local static is built on first use, so constants in other files that call
  // pageStatements during start-up find it ready.
  static std::vector<std::string> statements;
  return statements;
}

}  // namespace

dqlite::Params bindCreationKey(const PageKey& key) {
  return {Time(std::chrono::nanoseconds(key.number)), key.text};
}

PageStatements pageStatements(std::string_view select, std::string_view where, const Keyset& keyset) {
  const std::string order = keyset.descending ? descendingOrder(keyset.columns) : std::string(keyset.columns);
  const std::string tail = " ORDER BY " + order + " LIMIT ?";
  // With kNewestFirst and where "pool_id = ?", after reads "… WHERE pool_id = ? AND (created_at,
  // id) < (?, ?) ORDER BY created_at DESC, id DESC LIMIT ?".
  const std::string past =
      "(" + std::string(keyset.columns) + (keyset.descending ? ") < (?, ?)" : ") > (?, ?)");
  const std::string filter = where.empty() ? std::string() : " WHERE " + std::string(where);
  const std::string afterFilter = where.empty() ? " WHERE " + past : filter + " AND " + past;
  PageStatements statements{std::string(select) + filter + tail, std::string(select) + afterFilter + tail,
                            &keyset};
  made().push_back(statements.first);
  made().push_back(statements.after);
  return statements;
}

const std::vector<std::string>& madePageStatements() { return made(); }

}  // namespace zarn::store
