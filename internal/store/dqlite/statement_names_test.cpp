/*
 * Checks that statementName gives the first name registered for an exact text, a prefix's name for
 * texts that start with that prefix, the fixed transaction names, and "other" for anything else,
 * including a trailing space or an empty text.
 */
#include "internal/store/dqlite/statement_names.h"

#include <gtest/gtest.h>

namespace zarn::store::dqlite {
namespace {

TEST(StatementNamesTest, ATextKeepsTheNameItWasFirstGiven) {
  const NamedStatement find{"names.FindOne", "SELECT 1 FROM names_test WHERE id = ?"};
  // Same text registered again under another name: the earlier name stays.
  const NamedStatement again{"names.Other", "SELECT 1 FROM names_test WHERE id = ?"};
  nameStatementsStartingWith("names.FindMany", "SELECT 1 FROM names_test WHERE id IN (");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {find, "names.FindOne"},
      {again, "names.FindOne"},
      {"SELECT 1 FROM names_test WHERE id IN (?, ?)", "names.FindMany"},
      {"SELECT 1 FROM names_test WHERE id IN (?)", "names.FindMany"},
      {"SELECT 1 FROM names_test WHERE id = ? ", "other"},
      {"COMMIT", "tx.Commit"},
      {"ROLLBACK TO member", "tx.Rollback"},
      {"", "other"},
  };
  for (const auto& [sql, name] : cases) EXPECT_EQ(statementName(sql), name) << sql;
}

}  // namespace
}  // namespace zarn::store::dqlite
