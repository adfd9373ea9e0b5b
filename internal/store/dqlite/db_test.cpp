#include "internal/store/dqlite/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "internal/testsupport/eventually.h"
#include "internal/testsupport/test_node.h"

namespace zarn::store::dqlite {
namespace {

using namespace std::chrono_literals;
using testsupport::TestNode;

class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestNode::instance().resetTables();
    ASSERT_TRUE(
        db->exec(ctx,
                 "DROP TABLE IF EXISTS scratch;"
                 "CREATE TABLE scratch (i INTEGER, f REAL, t TEXT, b BLOB, ts TIMESTAMP, flag INTEGER)"));
  }

  int64_t count(std::string_view table) {
    auto row = db->queryRow(ctx, "SELECT COUNT(*) FROM " + std::string(table));
    int64_t n = -1;
    EXPECT_TRUE(row && row->scan(n));
    return n;
  }

  // The values of column i in scratch, in order, as read through `q` (the handle or a transaction).
  template <typename Q>
  std::vector<int64_t> values(Q& q) {
    auto rows = q.query(ctx, "SELECT i FROM scratch ORDER BY i", {});
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<int64_t> out;
    for (const auto& row : rows ? rows->rows : std::vector<Row>{}) {
      int64_t i = 0;
      EXPECT_TRUE(row.scan(i));
      out.push_back(i);
    }
    return out;
  }

  Status insert(Tx& tx, int64_t i) {
    auto r = tx.exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {i});
    if (!r) return fail(r.error());
    return {};
  }

  // `steps` in a transaction, rolled back when a step fails.
  Status inTransaction(const std::function<Status(Tx&)>& steps) {
    auto tx = db->begin(ctx);
    if (!tx) return fail(tx.error());
    if (auto st = steps(*tx); !st) {
      (void)tx->rollback(ctx);
      return st;
    }
    return tx->commit(ctx);
  }

  // Runs `writers` as one group of the write lane: each on a thread of its own, queued in order
  // behind a transaction that holds the lane, which then commits and lets them in together.
  std::vector<Status> asOneGroup(const std::vector<std::function<Status()>>& writers) {
    return asOneGroupOf(*db, writers);
  }
  std::vector<Status> asOneGroupOf(DB& on, const std::vector<std::function<Status()>>& writers) {
    std::vector<Status> answers(writers.size());
    auto holder = on.begin(ctx);
    EXPECT_TRUE(holder);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i) {
      threads.emplace_back([&, i] { answers[i] = writers[i](); });
      EXPECT_TRUE(testsupport::eventually([&] { return on.writersWaiting() == i + 1; }));
    }
    EXPECT_TRUE(holder->commit(ctx));
    for (auto& t : threads) t.join();
    return answers;
  }

  Status statement(std::string_view sql, const Params& params = {}) {
    auto r = db->exec(ctx, sql, params);
    if (!r) return fail(r.error());
    return {};
  }

  Context ctx = Context::background();
  std::shared_ptr<DB> db = TestNode::instance().db();
};

TEST_F(DBTest, RoundTripsEveryValueTypeAndNull) {
  const Time when = Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 12h + 123456789ns;
  const std::string text = "Привет, \"мир\" <&> ' ;";
  const Blob blob = {0x00, 0x01, 0xfe, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50};
  auto ins = db->exec(ctx, "INSERT INTO scratch (i, f, t, b, ts, flag) VALUES (?, ?, ?, ?, ?, ?)",
                      {INT64_MIN, 2.5e-300, text, blob, when, true});
  ASSERT_TRUE(ins) << ins.error().message();
  ASSERT_TRUE(db->exec(ctx, "INSERT INTO scratch (i, f, t, b, ts, flag) VALUES (?, ?, ?, ?, ?, ?)",
                       {std::optional<int64_t>(), nullptr, std::optional<std::string>(), std::nullopt,
                        std::optional<Time>(), std::nullopt}));

  auto rows = db->query(ctx, "SELECT i, f, t, b, ts, flag FROM scratch ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"i", "f", "t", "b", "ts", "flag"}));

  int64_t i;
  double f;
  std::string t;
  Blob b;
  Time ts;
  bool flag;
  ASSERT_TRUE(rows->rows[0].scan(i, f, t, b, ts, flag));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_EQ(f, 2.5e-300);
  EXPECT_EQ(t, text);
  EXPECT_EQ(b, blob);
  EXPECT_EQ(ts, when);
  EXPECT_TRUE(flag);

  std::optional<int64_t> oi = 1;
  std::optional<double> of = 1;
  std::optional<std::string> ot = "x";
  std::optional<Blob> ob = Blob{1};
  std::optional<Time> ots = when;
  std::optional<bool> oflag = true;
  ASSERT_TRUE(rows->rows[1].scan(oi, of, ot, ob, ots, oflag));
  EXPECT_FALSE(oi || of || ot || ob || ots || oflag);
  auto plain = rows->rows[1].scan(i, f, t, b, ts, flag);
  EXPECT_FALSE(plain) << "NULL into a plain target must fail";
}

TEST_F(DBTest, ReadsTimesWrittenByTheDatabaseAndAsUnixSeconds) {
  ASSERT_TRUE(
      db->exec(ctx, "INSERT INTO scratch (ts) VALUES (CURRENT_TIMESTAMP), (1700000000), ('garbage')"));
  auto rows = db->query(ctx, "SELECT ts FROM scratch ORDER BY rowid");
  ASSERT_TRUE(rows);
  Time dbNow, unix;
  ASSERT_TRUE(rows->rows[0].scan(dbNow));
  EXPECT_LT(std::chrono::abs(dbNow - now()), 5s);
  ASSERT_TRUE(rows->rows[1].scan(unix));
  EXPECT_EQ(unix, Time(std::chrono::seconds(1700000000)));
  Time bad;
  auto st = rows->rows[2].scan(bad);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("garbage"), std::string::npos);
}

TEST_F(DBTest, ScriptRunsInOrderAndStopsAtFirstFailure) {
  auto r = db->exec(ctx,
                    "INSERT INTO scratch (i) VALUES (1); INSERT INTO scratch (i) VALUES (2);"
                    "INSERT INTO nope VALUES (3); INSERT INTO scratch (i) VALUES (4)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no such table: nope");
  EXPECT_EQ(r.error().code(), 1);
  EXPECT_EQ(count("scratch"), 2);
}

TEST_F(DBTest, NodeErrorsCarryCodeAndMessage) {
  ASSERT_TRUE(db->exec(ctx, "CREATE UNIQUE INDEX scratch_i ON scratch (i)"));
  ASSERT_TRUE(db->exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {7}));
  auto dup = db->exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {7});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: scratch.i");
  EXPECT_EQ(dup.error().code(), 2067);
  auto missing = db->queryRow(ctx, "SELECT i FROM scratch WHERE i = ?", {8});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrNoRows));
}

TEST_F(DBTest, ReadsResultsThatSpanManyParts) {
  ASSERT_TRUE(
      db->exec(ctx,
               "INSERT INTO scratch (i, t) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
               "WHERE x < 5000) SELECT x, printf('row-%05d', x) FROM c"));
  auto rows = db->query(ctx, "SELECT i, t FROM scratch ORDER BY i");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 5000u);
  int64_t i;
  std::string t;
  ASSERT_TRUE(rows->rows[4999].scan(i, t));
  EXPECT_EQ(i, 5000);
  EXPECT_EQ(t, "row-05000");
  EXPECT_EQ(count("scratch"), 5000) << "the connection is usable after a multi-part result";
}

// A result in several messages once waited some 40 ms for a delayed acknowledgement before each
// message after the first. The median of 20 reads must stay far below that even on a loaded
// machine.
TEST_F(DBTest, ResultsInSeveralMessagesArriveWithoutStalling) {
  ASSERT_TRUE(db->exec(ctx,
                       "INSERT INTO scratch (t) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                       "FROM c WHERE x < 300) SELECT hex(zeroblob(50)) FROM c"));
  std::vector<std::chrono::steady_clock::duration> took;
  for (int read = 0; read < 20; ++read) {
    const auto start = std::chrono::steady_clock::now();
    auto rows = db->query(ctx, "SELECT t FROM scratch");
    took.push_back(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 300u);
    ASSERT_GT(rows->parts, 2);
  }
  std::nth_element(took.begin(), took.begin() + 10, took.end());
  EXPECT_LT(took[10], 20ms);
}

TEST_F(DBTest, TransactionsCommitRollBackAndRollBackWhenDropped) {
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->exec(ctx, "INSERT INTO scratch (i) VALUES (1)"));
    auto inside = tx->queryRow(ctx, "SELECT COUNT(*) FROM scratch");
    int64_t n = 0;
    ASSERT_TRUE(inside && inside->scan(n));
    EXPECT_EQ(n, 1) << "a transaction sees its own writes";
    ASSERT_TRUE(tx->commit(ctx));
    EXPECT_FALSE(tx->commit(ctx)) << "a finished transaction refuses further use";
  }
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx && tx->exec(ctx, "INSERT INTO scratch (i) VALUES (2)"));
    ASSERT_TRUE(tx->rollback(ctx));
  }
  {
    auto tx = db->begin(ctx);
    ASSERT_TRUE(tx && tx->exec(ctx, "INSERT INTO scratch (i) VALUES (3)"));
  }
  EXPECT_EQ(count("scratch"), 1);
  // The write lane was given back by every path above: a plain write still goes through.
  EXPECT_TRUE(db->exec(ctx, "INSERT INTO scratch (i) VALUES (4)"));
}

// Concurrent writers from many threads, single statements and transactions mixed: none may see
// "database is locked".
TEST_F(DBTest, ConcurrentWritersAllSucceed) {
  auto pool = DB::create(db->address(), kDatabaseName);
  constexpr int kThreads = 12, kWrites = 25;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int w = 0; w < kWrites; ++w) {
        if (w % 5 == 0) {
          auto tx = pool->begin(ctx);
          if (!tx || !tx->exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {t * 1000 + w}) ||
              !tx->commit(ctx)) {
            ++failures;
          }
        } else if (!pool->exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {t * 1000 + w})) {
          ++failures;
        }
        if (!pool->query(ctx, "SELECT COUNT(*) FROM scratch")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count("scratch"), kThreads * kWrites);
}

// Every statement reaches the observer once with its kind, those of a transaction included, and
// the lane counts the writers queued behind a transaction until it ends.
TEST_F(DBTest, ObserverSeesEveryStatementAndTheLaneCountsItsWaiters) {
  auto pool = DB::create(db->address(), kDatabaseName);
  std::vector<StatementKind> seen;
  pool->observeStatements([&seen](StatementKind kind, std::chrono::nanoseconds took) {
    EXPECT_GT(took.count(), 0);
    seen.push_back(kind);
  });
  ASSERT_TRUE(pool->exec(ctx, "INSERT INTO scratch (i) VALUES (1)"));
  ASSERT_TRUE(pool->query(ctx, "SELECT i FROM scratch"));
  auto tx = pool->begin(ctx);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->exec(ctx, "INSERT INTO scratch (i) VALUES (2)"));
  ASSERT_TRUE(tx->queryRow(ctx, "SELECT COUNT(*) FROM scratch"));
  using enum StatementKind;
  EXPECT_EQ(seen, (std::vector{Write, Read, Write, Write, Read}));

  pool->observeStatements({});  // the writers below run on threads of their own
  EXPECT_EQ(pool->writersWaiting(), 0u);
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&] { EXPECT_TRUE(pool->exec(ctx, "DELETE FROM scratch")); });
  EXPECT_TRUE(testsupport::eventually([&] { return pool->writersWaiting() == 2; }));
  ASSERT_TRUE(tx->commit(ctx));
  for (auto& w : writers) w.join();
  EXPECT_EQ(pool->writersWaiting(), 0u);
  EXPECT_EQ(seen.size(), 5u);
}

// Writers queued together commit as one transaction. A member that fails or rolls back leaves
// nothing, gets its own answer, and the others land; a member reads the earlier members' writes,
// which nobody outside the group sees before the commit, and never those of one rolled back.
TEST_F(DBTest, GroupedWritersCommitTogetherAndFailuresStayWithTheirMember) {
  ASSERT_TRUE(db->exec(ctx, "CREATE UNIQUE INDEX scratch_i ON scratch (i)"));
  ASSERT_TRUE(db->exec(ctx, "INSERT INTO scratch (i) VALUES (0)"));
  std::vector<int64_t> seenInside, seenOutside;
  auto answers = asOneGroup({
      [&] { return inTransaction([&](Tx& tx) { return insert(tx, 1); }); },
      [&] {  // fails on its second row, a duplicate of the first member's
        return inTransaction([&](Tx& tx) {
          if (auto st = insert(tx, 2); !st) return st;
          return insert(tx, 1);
        });
      },
      [&] {
        return inTransaction([&](Tx& tx) {
          if (auto st = insert(tx, 3); !st) return st;
          return tx.rollback(ctx);
        });
      },
      [&] { return statement("INSERT INTO scratch (i) VALUES (?)", {4}); },
      [&] { return statement("INSERT INTO scratch (i) VALUES (?)", {0}); },
      [&] {
        return inTransaction([&](Tx& tx) {
          seenInside = values(tx);
          seenOutside = values(*db);
          return insert(tx, 5);
        });
      },
  });
  EXPECT_TRUE(answers[0]);
  ASSERT_FALSE(answers[1]);
  EXPECT_EQ(answers[1].error().message(), "UNIQUE constraint failed: scratch.i");
  EXPECT_FALSE(answers[2]) << "a transaction rolled back by its caller is finished";
  EXPECT_TRUE(answers[3]);
  ASSERT_FALSE(answers[4]);
  EXPECT_EQ(answers[4].error().code(), 2067);
  EXPECT_TRUE(answers[5]);
  EXPECT_EQ(seenInside, (std::vector<int64_t>{0, 1, 4}));
  EXPECT_EQ(seenOutside, (std::vector<int64_t>{0})) << "the group's writes are not committed yet";
  EXPECT_EQ(values(*db), (std::vector<int64_t>{0, 1, 4, 5}));
}

// A commit that fails answers every member of the group with its error and keeps nothing; a
// statement that leaves the transaction in doubt does the same for the members that ran before
// it, while those after it run in the next group.
TEST_F(DBTest, AFailedGroupAnswersEveryMemberItHeld) {
  ASSERT_TRUE(db->exec(ctx,
                       "DROP TABLE IF EXISTS child; DROP TABLE IF EXISTS parent;"
                       "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                       "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY "
                       "DEFERRED)"));
  // The missing parent is only noticed at the commit.
  auto failedCommit = asOneGroup({
      [&] { return inTransaction([&](Tx& tx) { return insert(tx, 1); }); },
      [&] { return statement("INSERT INTO child (parent_id) VALUES (99)"); },
      [&] { return statement("INSERT INTO scratch (i) VALUES (2)"); },
  });
  for (const auto& answer : failedCommit) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "FOREIGN KEY constraint failed");
  }
  EXPECT_EQ(count("scratch") + count("child"), 0);

  // The database may not grow on the lane's connection: the big row fails with "database or
  // disk is full", which may have ended the transaction.
  auto fullInTheMiddle = asOneGroup({
      [&] { return inTransaction([&](Tx& tx) { return insert(tx, 1); }); },
      [&] {
        return inTransaction([&](Tx& tx) -> Status {
          auto pages = tx.queryRow(
              ctx, "SELECT page_count, freelist_count FROM pragma_page_count, pragma_freelist_count");
          int64_t used = 0, free = 0;
          if (!pages || !pages->scan(used, free)) return fail("page count");
          if (auto r = tx.query(ctx, "PRAGMA max_page_count = " + std::to_string(used)); !r)
            return fail(r.error());
          auto r = tx.exec(ctx, "INSERT INTO scratch (b) VALUES (randomblob(?))", {(free + 10) * 4096});
          if (!r) return fail(r.error());
          return {};
        });
      },
      [&] { return statement("INSERT INTO scratch (i) VALUES (3)"); },
  });
  ASSERT_FALSE(fullInTheMiddle[0]);
  EXPECT_EQ(fullInTheMiddle[0].error().code(), 13);
  ASSERT_FALSE(fullInTheMiddle[1]);
  EXPECT_EQ(fullInTheMiddle[1].error().code(), 13);
  EXPECT_TRUE(fullInTheMiddle[2]) << "a member that had not run loses nothing";
  EXPECT_EQ(values(*db), (std::vector<int64_t>{3}));
}

// As many writers as the server's handler threads, queued at once, all commit in the next group:
// none waits for more than the group ahead of it. The observer counts the statements, a group's
// BEGIN and COMMIT among them.
TEST_F(DBTest, WritersQueuedTogetherWaitForOneGroupAtMost) {
  constexpr int kWriters = 64;
  auto pool = DB::create(db->address(), kDatabaseName);
  std::atomic<int> writes = 0;
  pool->observeStatements([&](StatementKind kind, std::chrono::nanoseconds) {
    if (kind == StatementKind::Write) ++writes;
  });
  std::vector<std::function<Status()>> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.push_back([&, i]() -> Status {
      auto r = pool->exec(ctx, "INSERT INTO scratch (i) VALUES (?)", {i});
      if (!r) return fail(r.error());
      return {};
    });
  }
  for (const auto& answer : asOneGroupOf(*pool, writers)) EXPECT_TRUE(answer);
  EXPECT_EQ(count("scratch"), kWriters);
  EXPECT_EQ(writes, 2 + kWriters + 2) << "the holder's BEGIN and COMMIT, then one group";
}

// A caller may give up at any moment. One whose member has not run yet leaves the group with
// its context's error and writes nothing; one already waiting for the commit is told the commit's
// answer, since its rows commit with the others whatever it does.
TEST_F(DBTest, MembersWhoseCallersGiveUpInAGroup) {
  auto [gaveUp, giveUp] = ctx.withCancel();
  const Context expiring = ctx.withTimeout(2s);
  std::promise<void> atGate, gateOpen;
  std::thread caller([&, giveUp = giveUp] {
    atGate.get_future().wait();  // the members below are in the group, waiting for their turn
    giveUp();
    EXPECT_TRUE(testsupport::eventually([&] { return expiring.done(); }, 10s));
    gateOpen.set_value();
  });
  auto answers = asOneGroup({
      [&]() -> Status {
        auto tx = db->begin(gaveUp);
        if (!tx) return fail(tx.error());
        if (auto r = tx->exec(gaveUp, "INSERT INTO scratch (i) VALUES (1)"); !r) return fail(r.error());
        return tx->commit(gaveUp);
      },
      [&] {
        return inTransaction([&](Tx& tx) {
          atGate.set_value();
          gateOpen.get_future().wait();
          return insert(tx, 2);
        });
      },
      [&]() -> Status {
        auto r = db->exec(gaveUp, "INSERT INTO scratch (i) VALUES (3)");
        if (!r) return fail(r.error());
        return {};
      },
      [&]() -> Status {
        auto tx = db->begin(expiring);
        if (!tx) return fail(tx.error());
        return insert(*tx, 4);
      },
      [&] { return statement("INSERT INTO scratch (i) VALUES (5)"); },
  });
  caller.join();
  EXPECT_TRUE(answers[0]) << answers[0].error().message();
  EXPECT_TRUE(answers[1]) << answers[1].error().message();
  ASSERT_FALSE(answers[2]);
  EXPECT_TRUE(is(answers[2].error(), ErrCanceled));
  ASSERT_FALSE(answers[3]);
  EXPECT_TRUE(is(answers[3].error(), ErrDeadlineExceeded));
  EXPECT_TRUE(answers[4]);
  EXPECT_EQ(values(*db), (std::vector<int64_t>{1, 2, 5}));
}

// A caller that gave up before its transaction ends still has it undone, without costing the
// lane its connection (which a temporary table lives and dies with).
TEST_F(DBTest, ATransactionWhoseCallerGaveUpIsUndoneOnTheSameConnection) {
  ASSERT_TRUE(db->exec(ctx, "CREATE TEMP TABLE IF NOT EXISTS lane_mark (x INTEGER)"));
  for (bool viaCommit : {false, true}) {
    SCOPED_TRACE(viaCommit ? "commit" : "rollback");
    auto [gaveUp, giveUp] = ctx.withCancel();
    auto tx = db->begin(gaveUp);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(insert(*tx, 1));
    giveUp();
    if (viaCommit) {
      auto st = tx->commit(gaveUp);
      ASSERT_FALSE(st);
      EXPECT_TRUE(is(st.error(), ErrCanceled));
    } else {
      EXPECT_TRUE(tx->rollback(gaveUp));
    }
    EXPECT_EQ(count("scratch"), 0);
    EXPECT_TRUE(db->exec(ctx, "INSERT INTO lane_mark (x) VALUES (1)")) << "the lane's connection was dropped";
  }
  ASSERT_TRUE(db->exec(ctx, "DROP TABLE lane_mark"));
}

// Together the members write more pages than a connection caches, which the node fails when
// the pages spill before the commit.
TEST_F(DBTest, AGroupMayWriteMorePagesThanAConnectionCaches) {
  ASSERT_TRUE(db->exec(ctx, "CREATE INDEX scratch_t ON scratch (t)"));
  ASSERT_TRUE(db->exec(ctx,
                       "INSERT INTO scratch (i, t) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                       "FROM c WHERE x < 20000) SELECT x, hex(randomblob(40)) FROM c"));
  auto randomRows = [&] {
    return inTransaction([&](Tx& tx) -> Status {
      for (int row = 0; row < 500; ++row) {
        auto r = tx.exec(ctx, "INSERT INTO scratch (t) VALUES (hex(randomblob(40)))");
        if (!r) return fail(r.error());
      }
      return {};
    });
  };
  for (const auto& answer : asOneGroup({randomRows, randomRows, randomRows})) {
    EXPECT_TRUE(answer) << answer.error().message();
  }
  EXPECT_EQ(count("scratch"), 21500);
}

TEST_F(DBTest, GivesUpOnCancellationAndDropsTheConnection) {
  auto [cancelled, cancel] = ctx.withCancel();
  cancel();
  auto r = db->query(cancelled, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrCanceled));

  // A writer waiting behind an open transaction gives up at its deadline.
  auto tx = db->begin(ctx);
  ASSERT_TRUE(tx);
  auto waiting = db->exec(ctx.withTimeout(100ms), "INSERT INTO scratch (i) VALUES (1)");
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(is(waiting.error(), ErrDeadlineExceeded));
  ASSERT_TRUE(tx->rollback(ctx));

  // A deadline that passes mid-answer leaves the socket in an unknown state: it is not pooled.
  ASSERT_TRUE(
      db->exec(ctx,
               "INSERT INTO scratch (t) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
               "WHERE x < 20000) SELECT printf('%0200d', x) FROM c"));
  auto pool = DB::create(db->address(), kDatabaseName);
  auto slow = pool->query(ctx.withTimeout(1ms), "SELECT t FROM scratch");
  ASSERT_FALSE(slow);
  EXPECT_EQ(pool->idleConnections(), 0u);
  EXPECT_TRUE(pool->query(ctx, "SELECT COUNT(*) FROM scratch"));
  EXPECT_EQ(pool->idleConnections(), 1u);
}

}  // namespace
}  // namespace zarn::store::dqlite
