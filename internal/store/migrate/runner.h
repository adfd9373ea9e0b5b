#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/log/logger.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store::migrate {

// One migration file: NNNN_name.up.sql.
struct migration {
  int64_t version = 0;
  std::string name;
  std::string path;
};

// Applies, in version order, every migration file newer than the newest recorded version, each
// in a transaction of its own. Migrations are never reverted.
class Runner {
 public:
  Runner(std::shared_ptr<dqlite::DB> db, std::string dir, const log::Logger& log)
      : db_(std::move(db)), dir_(std::move(dir)), log_(log) {}

  Status Up(const Context& ctx);

 private:
  Result<int64_t> currentVersion(const Context& ctx);
  Result<std::vector<migration>> list() const;
  Status apply(const Context& ctx, const migration& m);

  std::shared_ptr<dqlite::DB> db_;
  std::string dir_;
  const log::Logger& log_;
};

// The migrations directory: $ZARN_MIGRATIONS_PATH, or "migrations" when unset or empty.
std::string migrationsDir();

// Splits a script at every ";" (string literals and comments are not understood), trims each
// piece and drops empty pieces and pieces that begin with "--".
std::vector<std::string> splitStatements(std::string_view script);

}  // namespace zarn::store::migrate
