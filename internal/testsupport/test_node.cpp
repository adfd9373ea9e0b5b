/*
 * Provides test fixtures around one database node: a temporary directory removed with its
 * contents, a free loopback port, and the source and build directories taken from the environment.
 * It also holds a lazily started, process-wide node whose migrated schema the tests share.
 * resetTables clears the data between tests but keeps the schema and its migration record.
 */
#include "internal/testsupport/test_node.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "internal/log/logger.h"
#include "internal/store/migrate/runner.h"

namespace zarn::testsupport {

namespace {

[[noreturn]] void die(const std::string& what, const Error& err) {
  throw std::runtime_error(what + ": " + err.message());
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An unset and an empty variable both fall back, so ZARN_SOURCE_DIR= gives ".".
  return v && *v ? v : fallback;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Errors go into ec, so a failed removal never throws from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string sourceDir() { return envOr("ZARN_SOURCE_DIR", "."); }
std::string binaryDir() { return envOr("ZARN_BINARY_DIR", "build"); }

uint16_t freeLoopbackPort() {
  auto addr = store::dqlite::pickFreeLoopbackAddr();
  if (!addr) die("pick free port", addr.error());
  return uint16_t(std::stoi(addr->substr(addr->rfind(':') + 1)));
}

TestNode& TestNode::instance() {
  static TestNode node;
  return node;
}

TestNode::TestNode() {
  auto ctx = Context::background();
  auto started = store::dqlite::Start(ctx, store::dqlite::NodeOptions{dir_.path() + "/data"});
  if (!started) die("start test node", started.error());
  bootstrap_ = std::move(*started);
  // Static, so the logger handed to the runner lives for the whole process.
  static log::Logger quiet(-1);
  store::migrate::Runner runner(db(), sourceDir() + "/migrations", quiet);
  if (auto st = runner.Up(ctx); !st) die("migrate test node", st.error());
}

void TestNode::resetTables() {
  auto ctx = Context::background();
  // Internal sqlite tables and schema_migrations are left alone, so the applied migrations stay
  // recorded and are not rerun.
  auto tables =
      db()->query(ctx,
                  "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name != 'schema_migrations'");
  if (!tables) die("list tables", tables.error());
  // Sessions name users: empty them first.
  std::string script = "DELETE FROM session;";
  for (const auto& row : *tables) {
    std::string name;
    (void)row.scan(name);
    if (name != "session") script += "DELETE FROM " + name + ";";
  }
  if (auto r = db()->exec(ctx, script); !r) die("reset tables", r.error());
}

std::vector<std::string> unfinishedTasks(store::dqlite::DB& db) {
  auto rows = db.query(Context::background(),
                       "SELECT resource, resource_id FROM task WHERE phase <> 'DONE' ORDER BY created_at");
  if (!rows) die("list tasks", rows.error());
  std::vector<std::string> tasks;
  for (const auto& row : *rows) {
    std::string resource, id;
    if (auto st = row.scan(resource, id); !st) die("read task", st.error());
    tasks.push_back(resource + ":" + id);
  }
  return tasks;
}

}  // namespace zarn::testsupport
