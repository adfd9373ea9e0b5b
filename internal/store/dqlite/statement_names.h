#pragma once

#include <string>
#include <string_view>

namespace zarn::store::dqlite {

// A statement and the name that the statement metrics count it by ("vm.FindByID": its table and
// the operation of its repository). Repositories make theirs once, as constants, and pass them
// wherever a statement's text goes; from then on every run of that text carries the name.
class NamedStatement {
 public:
  NamedStatement(std::string_view name, std::string sql);

  const std::string& sql() const { return sql_; }
  operator std::string_view() const { return sql_; }

 private:
  std::string sql_;
};

// Names the statement with the text `sql`, as NamedStatement does, for a text kept elsewhere.
void nameStatement(std::string_view name, std::string sql);

// Every statement whose text begins with `prefix` is named `name`: for the statements a
// repository builds per call, such as a lookup of so many ids (its IN list).
void nameStatementsStartingWith(std::string_view name, std::string prefix);

// The same as a repository's constant, with the start of the statements' text.
class NamedPrefix {
 public:
  NamedPrefix(std::string_view name, std::string prefix);

  const std::string& text() const { return prefix_; }

 private:
  std::string prefix_;
};

// The name the statement with this text was given, a transaction's own ("tx.Begin", "tx.Commit",
// …), or "other". The names are few and fixed at start-up, so a label made of them stays small.
std::string_view statementName(std::string_view sql);

}  // namespace zarn::store::dqlite
