/*
 * Tests Runner::Up end to end: each test writes migration files into a temporary directory, runs a
 * fresh Runner against a database of its own and checks what schema_migrations holds, which tables
 * exist and what the logger wrote to a file. SetUp makes the database, the log file and the
 * migrations directory in that order, and TearDown closes the log descriptor the Logger was given.
 * The last test checks splitStatements against a table of scripts and their expected pieces.
 */
#include "internal/store/migrate/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/log/quote.h"
#include "internal/testsupport/test_node.h"

namespace zarn::store::migrate {
namespace {

using testsupport::TempDir;

// Each test runs on a database of its own on the shared node, so schema_migrations starts empty.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by every test in the process, so each test gets a new database name
    // ("migrate-1", "migrate-2", …).
    static int next = 0;
    db = dqlite::DB::create(testsupport::TestNode::instance().db()->address(),
                            "migrate-" + std::to_string(++next));
    // O_APPEND keeps every line the Logger writes, so logText returns the whole log since SetUp.
    logFd = open((dir.path() + "/log").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    logger = std::make_unique<log::Logger>(logFd);
    std::filesystem::create_directory(migrations());
  }
  void TearDown() override { close(logFd); }

  std::string migrations() const { return dir.path() + "/migrations"; }
  void file(const std::string& name, const std::string& sql) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next up() reads it.
    std::ofstream(migrations() + "/" + name) << sql;
  }
  // A new Runner per call: the only state carried between two runs is what the database recorded.
  Status up() { return Runner(db, migrations(), *logger).Up(ctx); }
  std::string logText() {
    std::ifstream in(dir.path() + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
  std::vector<std::pair<int64_t, std::string>> recorded() {
    std::vector<std::pair<int64_t, std::string>> out;
    auto rows = db->query(ctx, "SELECT version, name FROM schema_migrations ORDER BY version");
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      int64_t v;
      std::string n;
      EXPECT_TRUE(row.scan(v, n));
      out.emplace_back(v, n);
    }
    return out;
  }
  bool tableExists(const std::string& name) {
    return bool(
        db->queryRow(ctx, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {name}));
  }

  TempDir dir;
  Context ctx = Context::background();
  std::shared_ptr<dqlite::DB> db;
  int logFd = -1;
  std::unique_ptr<log::Logger> logger;
};

TEST_F(RunnerTest, AppliesInNumericOrderOnceAndIgnoresOtherFiles) {
  file("2_second.up.sql", "INSERT INTO first (v) VALUES ('from 2')");
  // The run succeeds, so this script is not executed piece by piece: splitStatements would leave
  // "with a semicolon" as a statement of its own.
  file("001_first_table.up.sql", "CREATE TABLE first (v TEXT);\n-- a comment; with a semicolon\n");
  file("003_x.down.sql", "DROP TABLE first");
  file("README.md", "not sql");
  // A directory named like a migration is skipped, as are the .down.sql file and README.md.
  std::filesystem::create_directory(migrations() + "/4_dir.up.sql");

  ASSERT_TRUE(up()) << "first run";
  EXPECT_EQ(recorded(), (std::vector<std::pair<int64_t, std::string>>{{1, "first_table"}, {2, "second"}}));
  std::string log = logText();
  auto first = log.find("msg=\"applied migration\" version=1 name=first_table");
  auto second = log.find("msg=\"applied migration\" version=2 name=second");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_LT(first, second) << log;

  // Its version parses to 2, which equals the newest recorded version, so its DROP never runs and
  // table first survives.
  file("0002_late.up.sql", "DROP TABLE first");  // not newer than what is recorded: never applied
  ASSERT_TRUE(up()) << "second run";
  EXPECT_EQ(logText(), log) << "a second run logs nothing";
  EXPECT_TRUE(tableExists("first"));
  auto applied = db->queryRow(ctx, "SELECT applied_at FROM schema_migrations WHERE version = 1");
  Time at;
  ASSERT_TRUE(applied && applied->scan(at)) << "applied_at reads back as a time";
}

// The third statement fails on a missing table; the file's transaction is rolled back, so partial
// is gone while file 1 and its record stay.
TEST_F(RunnerTest, FailedFileRollsBackAndNamesTheStatementCutAt80Bytes) {
  file("1_ok.up.sql", "CREATE TABLE ok (v TEXT)");
  const std::string longCreate =
      "CREATE TABLE partial (id INTEGER PRIMARY KEY,\n  a_rather_long_column_name TEXT, another_one_here "
      "TEXT)";
  file("002_bad.up.sql",
       longCreate + ";\nINSERT INTO partial (id) VALUES (1);\nINSERT INTO missing VALUES (1);");

  auto st = up();
  ASSERT_FALSE(st);
  // The whole-file attempt ran the CREATE before failing; the piecewise rerun fails on it.
  EXPECT_EQ(st.error().message(), "apply 2_bad: exec stmt " +
                                      log::quote(longCreate.substr(0, 80) + "\u2026") +
                                      ": table partial already exists");
  // log::quote shows the newline inside the cut statement as a backslash-n, so the message stays
  // on one line.
  EXPECT_NE(st.error().message().find("\\n  a_rather"), std::string::npos) << "line breaks show as \\n";
  EXPECT_FALSE(tableExists("partial"));
  EXPECT_TRUE(tableExists("ok"));
  EXPECT_EQ(recorded(), (std::vector<std::pair<int64_t, std::string>>{{1, "ok"}}));
}

// 3_a runs first and records version 3; 3_b's CREATE runs but its record hits the unique version
// and rolls back. On the next run 3 is not newer than 3, so 3_b is skipped for good.
TEST_F(RunnerTest, SameVersionTwiceFailsWhenRecordedThenCountsAsApplied) {
  file("3_a.up.sql", "CREATE TABLE a (v TEXT)");
  file("3_b.up.sql", "CREATE TABLE b (v TEXT)");
  auto st = up();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "apply 3_b: record migration: UNIQUE constraint failed: schema_migrations.version");
  EXPECT_FALSE(tableExists("b"));
  EXPECT_TRUE(up());
  EXPECT_FALSE(tableExists("b"));
}

TEST_F(RunnerTest, DirectoryAndVersionErrors) {
  auto missing = Runner(db, dir.path() + "/nope", *logger).Up(ctx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("read migrations dir: ")) << missing.error().message();

  // The version has 20 digits and exceeds the int64 maximum of about 9.2e18, so parsing fails
  // before anything is applied.
  file("99999999999999999999_huge.up.sql", "SELECT 1");
  auto huge = up();
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "parse version in 99999999999999999999_huge.up.sql: strconv.ParseInt: parsing "
            "\"99999999999999999999\": value out of range");

  std::filesystem::remove(migrations() + "/99999999999999999999_huge.up.sql");
  EXPECT_TRUE(up()) << "an empty directory applies nothing";
  EXPECT_TRUE(recorded().empty());
}

TEST(SplitStatementsTest, SplitsTrimsAndDropsCommentPieces) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  ;\n ; ", {}},
      {"CREATE TABLE a (x);\n  INSERT INTO a VALUES (1)  ;",
       {"CREATE TABLE a (x)", "INSERT INTO a VALUES (1)"}},
      {"-- heading\nCREATE TABLE a (x); SELECT 2", {"SELECT 2"}},
      {"INSERT INTO a VALUES ('x;y')", {"INSERT INTO a VALUES ('x", "y')"}},
  };
  // The fourth case drops "CREATE TABLE a (x)" too, since its piece starts with the "-- heading"
  // line; the fifth shows a quoted ';' being split.
  for (const auto& [script, want] : cases) EXPECT_EQ(splitStatements(script), want) << script;
}

}  // namespace
}  // namespace zarn::store::migrate
