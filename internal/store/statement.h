#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::store {

// Statement texts built from a table's column list ("id, kind, …"), so that every SELECT and
// INSERT of a table names its columns in one order.

// "SELECT <columns> FROM <table> <tail>".
std::string selectFrom(std::string_view table, std::string_view columns, std::string_view tail);

// "INSERT INTO <table> (<columns>) VALUES (?, …)".
std::string insertInto(std::string_view table, std::string_view columns);

// The insert followed by "ON CONFLICT (id) DO UPDATE SET c = excluded.c, …" for every column but
// id and created_at: a save changes the whole row except its identity and its creation time.
std::string upsertInto(std::string_view table, std::string_view columns);

// The upsert's update half alone: "INSERT INTO <table> (<columns>) SELECT ?, … WHERE EXISTS
// (SELECT 1 FROM <table> WHERE id = ?) ON CONFLICT (id) DO UPDATE SET …", bound like the upsert
// and then the id once more. It changes a row that exists and inserts none, in one statement.
// A `condition` ("phase = ?") narrows the rows it changes; its values are bound after the id.
std::string updateExisting(std::string_view table, std::string_view columns, std::string_view condition = {});

// "UPDATE <table> SET c = ?, … <tail>" for every column given: a write of those columns alone.
std::string updateColumns(std::string_view table, std::string_view columns, std::string_view tail);

// "<column> IN (?, …)" with `count` placeholders.
std::string inList(std::string_view column, size_t count);

// "DELETE FROM <table> <tail>".
std::string deleteFrom(std::string_view table, std::string_view tail);

}  // namespace zarn::store
