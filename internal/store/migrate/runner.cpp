/*
 * Applies SQL migration files from a directory in version order and records each applied version
 * in schema_migrations. Up makes sure that table exists and reads the highest recorded version. It
 * then lists the files and applies each newer one in a transaction of its own, stopping at the
 * first failure. A file counts only when its name matches digits_name.up.sql, and the digits give
 * its version.
 */
#include "internal/store/migrate/runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "internal/core/file.h"
#include "internal/core/strings.h"
#include "internal/log/quote.h"

namespace zarn::store::migrate {

namespace {

// Group 1 is the version and group 2 the name: 0003_add_users.up.sql gives version 3 and name
// add_users.
const std::regex fileRe(R"(^(\d+)_(.+)\.up\.sql$)");

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ( version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP )";
constexpr size_t kStatementShown = 80;

// The statement as an error shows it: at most 80 bytes, then "…".
std::string shortened(const std::string& stmt) {
  // A 100-byte statement shows as its first 80 bytes followed by the ellipsis.
  if (stmt.size() <= kStatementShown) return stmt;
  return stmt.substr(0, kStatementShown) + "\u2026";
}

Result<int64_t> parseVersion(const std::string& digits) {
  int64_t v = 0;
  for (char c : digits) {
    // The bound is checked before multiplying, so v never passes INT64_MAX. From
    // 922337203685477580, the digit 7 gives exactly INT64_MAX, while 8 fails because (INT64_MAX -
    // 8) / 10 is 922337203685477579.
    if (v > (INT64_MAX - (c - '0')) / 10) {
      return fail("strconv.ParseInt: parsing \"" + digits + "\": value out of range");
    }
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::string migrationsDir() {
  const char* dir = std::getenv("ZARN_MIGRATIONS_PATH");
  // An unset variable and an empty one both fall back to the relative directory.
  return dir && *dir ? dir : "migrations";
}

std::vector<std::string> splitStatements(std::string_view script) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Using <= also takes the text after the last semicolon; a script ending in ';' leaves an empty
  // last piece, which is dropped.
  while (start <= script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string_view::npos) end = script.size();
    std::string piece(trimSpace(script.substr(start, end - start)));
    if (!piece.empty() && !piece.starts_with("--")) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

Status Runner::Up(const Context& ctx) {
  if (auto r = db_->exec(ctx, kCreateTable); !r) return wrapped("create schema_migrations", r.error());
  auto current = currentVersion(ctx);
  if (!current) return wrapped("read current version", current.error());
  auto files = list();
  if (!files) return fail(files.error());
  for (const migration& m : *files) {
    // Files at or below the recorded version are skipped, so a rerun applies nothing twice.
    if (m.version <= *current) continue;
    if (auto st = apply(ctx, m); !st) {
      return wrapped("apply " + std::to_string(m.version) + "_" + m.name, st.error());
    }
    log_.info("applied migration", {{"version", m.version}, {"name", m.name}});
  }
  return {};
}

Result<int64_t> Runner::currentVersion(const Context& ctx) {
  auto row = db_->queryRow(ctx, "SELECT MAX(version) FROM schema_migrations");
  if (!row) return fail(row.error());
  std::optional<int64_t> version;
  if (auto st = row->scan(version); !st) return fail(st.error());
  // MAX over an empty table is NULL, which reads as no value, so a fresh database counts as
  // version 0.
  return version.value_or(0);
}

Result<std::vector<migration>> Runner::list() const {
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  // An error from opening or advancing the iterator ends the loop and is reported below as one
  // read failure.
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return fail("read migrations dir: open " + dir_ + ": " + ec.message());
  // Sorting by name first lets the later stable sort keep name order among equal versions:
  // 01_b.up.sql precedes 1_a.up.sql, both version 1.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

  std::vector<migration> files;
  for (const auto& entry : entries) {
    std::string fileName = entry.path().filename().string();
    std::smatch m;
    // Directories are skipped even when their names match.
    if (entry.is_directory(ec) || !std::regex_match(fileName, m, fileRe)) continue;
    auto version = parseVersion(m[1].str());
    if (!version) return wrapped("parse version in " + fileName, version.error());
    files.push_back({*version, m[2].str(), (std::filesystem::path(dir_) / fileName).string()});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.version < b.version; });
  return files;
}

Status Runner::apply(const Context& ctx, const migration& m) {
  auto script = readFile(m.path);
  if (!script) return wrapped("read " + m.path, script.error());
  // The file's statements and its schema_migrations row commit together or not at all.
  auto tx = db_->begin(ctx);
  if (!tx) return fail(tx.error());

  // The node runs a multi-statement text statement by statement, so a failed whole-file attempt
  // may have run some of them; the piecewise run starts over from the first, and the error then
  // names the statement that failed. Leaving `tx` unfinished rolls it back.
  if (!tx->exec(ctx, *script)) {
    // When every piece succeeds here, the migration goes on even though the whole-script run
    // failed.
    for (const std::string& stmt : splitStatements(*script)) {
      if (auto r = tx->exec(ctx, stmt); !r) {
        return wrapped("exec stmt " + log::quote(shortened(stmt)), r.error());
      }
    }
  }
  // applied_at is not bound; it takes its CURRENT_TIMESTAMP default.
  if (auto r =
          tx->exec(ctx, "INSERT INTO schema_migrations (version, name) VALUES (?, ?)", {m.version, m.name});
      !r) {
    return wrapped("record migration", r.error());
  }
  // A failed commit is returned unwrapped, and the version stays unrecorded.
  return tx->commit(ctx);
}

}  // namespace zarn::store::migrate
