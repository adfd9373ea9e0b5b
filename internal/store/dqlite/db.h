#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/value.h"
#include "internal/store/dqlite/write_lane.h"

namespace zarn::store::dqlite {

// Returned by DB::queryRow when the query yields no row.
extern const Error ErrNoRows;  // "no rows in result set"
// The probe found a node that knows no leader.
extern const Error ErrNoLeader;  // "no available dqlite leader server found"

struct PoolOptions {
  // How long a statement keeps retrying "database is locked" before the refusal reaches the caller.
  std::chrono::milliseconds busyBudget{5000};
};

class Connection;
class Tx;

enum class StatementKind { Read, Write };
// Told how long each statement's round trip to the node took (BEGIN, COMMIT and ROLLBACK are
// writes); called on the thread that ran it.
using StatementObserver = std::function<void(StatementKind, std::chrono::nanoseconds)>;

// The database handle: a pool of connections to one database on the node, safe for any number
// of threads. Reads take a pooled connection for each call; connections are opened on demand and
// never limited in number, and one is returned to the pool after each call unless it broke.
// Writes, single statements and transactions alike, go through the write lane, which commits
// them in groups on a connection of its own.
class DB : public std::enable_shared_from_this<DB> {
 public:
  static std::shared_ptr<DB> create(std::string address, std::string database, PoolOptions options = {});
  ~DB();

  // Runs one statement, or several separated by ";" in order until the first failure
  // (parameters then bind to the first statement only), and answers once it is committed.
  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {});
  // The first row, or ErrNoRows.
  Result<Row> queryRow(const Context& ctx, std::string_view sql, const Params& params = {});
  // A transaction: the write lane's connection is its own from begin to commit or rollback.
  Result<Tx> begin(const Context& ctx);

  // Opens one connection after checking that the node knows a leader (ErrNoLeader otherwise).
  Status probe(const Context& ctx);
  // Closes every pooled connection; connections in use close when they come back.
  void close();

  const std::string& address() const { return address_; }
  size_t idleConnections();
  // Writers waiting for the write lane.
  size_t writersWaiting() { return lane_.waiting(); }

  // Installs the observer of every later statement. Only during start-up, before the handle is
  // shared between threads.
  void observeStatements(StatementObserver observer) { observer_ = std::move(observer); }
  // Installs what is told after every commit: a transaction's, or a write's outside one. The
  // same rule as for observeStatements.
  void observeCommits(std::function<void()> observer) { commitObserver_ = std::move(observer); }

 private:
  friend class Tx;
  friend class WriteLane;

  DB(std::string address, std::string database, PoolOptions options);
  Result<std::unique_ptr<Connection>> acquire(const Context& ctx);
  void release(std::unique_ptr<Connection> conn);
  Result<std::unique_ptr<Connection>> dial(const Context& ctx);
  // A connection for the write lane to keep.
  Result<std::unique_ptr<Connection>> openWriter(const Context& ctx);

  // Runs one statement on `conn`, timed for the observer.
  Result<ExecResult> execOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params);
  Result<Rows> queryOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params);
  // The same, run again while it fails with an error that `retryable` accepts, within the busy
  // budget; `ctx` paces the retries and `exchange` bounds each round trip.
  Result<ExecResult> execRetrying(Connection& conn, const Context& ctx, const Context& exchange,
                                  std::string_view sql, const Params& params,
                                  bool (*retryable)(const Error&));
  template <typename Call>
  auto timed(StatementKind kind, Call&& call) -> decltype(call());

  // Repeats `call` while it fails with an error that `retryable` accepts, within the busy budget.
  template <typename Call>
  auto withBusyRetry(const Context& ctx, bool (*retryable)(const Error&), Call&& call) -> decltype(call());

  const std::string address_;
  const std::string database_;
  const PoolOptions options_;
  WriteLane lane_{*this};
  StatementObserver observer_;
  std::function<void()> commitObserver_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// A transaction, committed with the write lane's group that took it. Ends with commit() or
// rollback(); one that is dropped unfinished is rolled back. Its reads see what the group's
// earlier members wrote (see WriteLane).
class Tx {
 public:
  Tx(Tx&&) noexcept = default;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Row> queryRow(const Context& ctx, std::string_view sql, const Params& params = {});
  Status commit(const Context& ctx);
  Status rollback(const Context& ctx);

 private:
  friend class DB;
  Tx(std::shared_ptr<DB> db, std::unique_ptr<WriteLane::Member> member)
      : db_(std::move(db)), member_(std::move(member)) {}
  // Calls `call` with the lane and this transaction's place in it; ErrTxDone once moved from.
  template <typename Call>
  auto onLane(Call&& call) -> decltype(call(std::declval<WriteLane&>(), std::declval<WriteLane::Member&>()));

  std::shared_ptr<DB> db_;
  std::unique_ptr<WriteLane::Member> member_;
};

// True for the node's "database is locked" family of refusals.
bool isBusy(const Error& err);
// True only for a plain SQLITE_BUSY, after which the refused statement may simply run again.
bool isPlainBusy(const Error& err);

}  // namespace zarn::store::dqlite
