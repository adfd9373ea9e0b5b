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

// How writes meet each other. The node runs one write at a time and refuses the others with
// SQLITE_BUSY at once; either way the caller never sees such a refusal unless the retry budget
// runs out.
enum class WritePolicy {
  Serialise,  // writers queue in the process (default): no refusals, first come first served
  Retry,      // writers race and retry refusals with backoff
};

struct PoolOptions {
  WritePolicy writePolicy = WritePolicy::Serialise;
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
// of threads. Connections are opened on demand and never limited in number; a connection is
// returned to the pool after each call unless it broke.
class DB : public std::enable_shared_from_this<DB> {
 public:
  static std::shared_ptr<DB> create(std::string address, std::string database, PoolOptions options = {});
  ~DB();

  // Runs one statement, or several separated by ";" in order until the first failure
  // (parameters then bind to the first statement only).
  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {});
  // The first row, or ErrNoRows.
  Result<Row> queryRow(const Context& ctx, std::string_view sql, const Params& params = {});
  // A transaction that keeps one connection from BEGIN to COMMIT or ROLLBACK.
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
  struct Lease;

  DB(std::string address, std::string database, PoolOptions options);
  Result<std::unique_ptr<Connection>> acquire(const Context& ctx);
  void release(std::unique_ptr<Connection> conn);
  Result<std::unique_ptr<Connection>> dial(const Context& ctx);
  bool serialises() const { return options_.writePolicy == WritePolicy::Serialise; }

  // Runs one statement on `conn`, timed for the observer.
  Result<ExecResult> execOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params);
  Result<Rows> queryOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params);
  template <typename Call>
  auto timed(StatementKind kind, Call&& call) -> decltype(call());

  // Repeats `call` while it fails with an error that `retryable` accepts, within the busy budget.
  template <typename Call>
  auto withBusyRetry(const Context& ctx, bool (*retryable)(const Error&), Call&& call) -> decltype(call());

  const std::string address_;
  const std::string database_;
  const PoolOptions options_;
  WriteLane lane_;
  StatementObserver observer_;
  std::function<void()> commitObserver_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// A transaction on one connection. Ends with commit() or rollback(); one that is dropped
// unfinished is rolled back.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params = {});
  Result<Row> queryRow(const Context& ctx, std::string_view sql, const Params& params = {});
  Status commit(const Context& ctx);
  Status rollback(const Context& ctx);

 private:
  friend class DB;
  Tx(std::shared_ptr<DB> db, std::unique_ptr<Connection> conn, bool holdsLane);
  void finish();

  std::shared_ptr<DB> db_;
  std::unique_ptr<Connection> conn_;
  bool holdsLane_;
};

// True for the node's "database is locked" family of refusals.
bool isBusy(const Error& err);
// True only for a plain SQLITE_BUSY, after which the refused statement may simply run again.
bool isPlainBusy(const Error& err);

}  // namespace zarn::store::dqlite
