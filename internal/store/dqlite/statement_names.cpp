#include "internal/store/dqlite/statement_names.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarn::store::dqlite {

namespace {

// The write lane's transaction statements, named once here rather than at each use.
const std::pair<std::string_view, std::string_view> kTransactionStatements[] = {
    {"BEGIN", "tx.Begin"},
    {"BEGIN; SAVEPOINT member", "tx.Begin"},
    {"SAVEPOINT member", "tx.Savepoint"},
    {"COMMIT", "tx.Commit"},
    {"ROLLBACK", "tx.Rollback"},
    {"ROLLBACK TO member", "tx.Rollback"},
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Names {
 public:
  Names() {
    for (const auto& [sql, name] : kTransactionStatements) byText_.emplace(sql, name);
  }

  // The first name given to a text stays.
  void name(std::string_view name, std::string sql) {
    std::unique_lock lock(mu_);
    byText_.try_emplace(std::move(sql), name);
  }
  void namePrefix(std::string_view name, std::string prefix) {
    std::unique_lock lock(mu_);
    byPrefix_.emplace_back(std::move(prefix), name);
  }

  std::string_view of(std::string_view sql) const {
    std::shared_lock lock(mu_);
    if (auto found = byText_.find(sql); found != byText_.end()) return found->second;
    for (const auto& [prefix, name] : byPrefix_) {
      if (sql.starts_with(prefix)) return name;
    }
    return "other";
  }

 private:
  mutable std::shared_mutex mu_;
  // Nodes never move, so the names handed out stay valid.
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> byText_;
  std::vector<std::pair<std::string, std::string>> byPrefix_;
};

// Made on first use, by the first repository constant, and never destroyed: a statement may still
// run on another thread while the process exits.
Names& names() {
  static Names* const all = new Names();
  return *all;
}

}  // namespace

NamedStatement::NamedStatement(std::string_view name, std::string sql) : sql_(std::move(sql)) {
  nameStatement(name, sql_);
}

void nameStatement(std::string_view name, std::string sql) { names().name(name, std::move(sql)); }

void nameStatementsStartingWith(std::string_view name, std::string prefix) {
  names().namePrefix(name, std::move(prefix));
}

NamedPrefix::NamedPrefix(std::string_view name, std::string prefix) : prefix_(std::move(prefix)) {
  nameStatementsStartingWith(name, prefix_);
}

std::string_view statementName(std::string_view sql) { return names().of(sql); }

}  // namespace zarn::store::dqlite
