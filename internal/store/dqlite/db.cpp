/*
 * DB serves reads from a pool of connections and sends every write through its WriteLane; Tx is a
 * handle on one member of that lane. A read takes a connection with acquire, which reuses an idle
 * one or dials and opens a new one, and gives it back with release. A broken connection, or one
 * returned after close, is dropped. withBusyRetry repeats "database is locked" failures within
 * options_.busyBudget, and timed reports each statement's round trip to the observer. The commit
 * observer is called only after a write or transaction succeeds.
 */
#include "internal/store/dqlite/db.h"

#include <random>

#include "internal/store/dqlite/connection.h"

namespace zarn::store::dqlite {

const Error ErrNoRows("no rows in result set");
const Error ErrNoLeader("no available dqlite leader server found");

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSqliteBusy = 5;
constexpr int64_t kSqliteLocked = 6;

// Passes an earlier error through unchanged and moves out only the first row; an empty result
// becomes ErrNoRows.
Result<Row> firstRow(Result<Rows> rows) {
  if (!rows) return fail(rows.error());
  if (rows->rows.empty()) return fail(ErrNoRows);
  return std::move(rows->rows.front());
}

// Sleeps for a random time around `backoff`, so retrying writers spread out.
std::optional<Error> backoffSleep(const Context& ctx, std::chrono::microseconds backoff) {
  // Each thread has its own generator, so callers need no lock.
  thread_local std::minstd_rand rng(std::random_device{}());
  // The sleep is spread evenly over [backoff/2, 3·backoff/2]; at 100us that is 50 to 150us.
  auto jitter = std::chrono::microseconds(rng() % (backoff.count() + 1));
  return ctx.sleepFor(backoff / 2 + jitter);
}

}  // namespace

// Compares the whole code, so an extended busy code whose low byte is 5 does not match; an error
// without a code never matches.
bool isPlainBusy(const Error& err) { return err.code() == kSqliteBusy; }

bool isBusy(const Error& err) {
  auto code = err.code();
  // Only the low byte is tested, so extended codes count: 517 & 0xff is 5, a busy refusal.
  return code && ((*code & 0xff) == kSqliteBusy || (*code & 0xff) == kSqliteLocked);
}

std::shared_ptr<DB> DB::create(std::string address, std::string database, PoolOptions options) {
  return std::shared_ptr<DB>(new DB(std::move(address), std::move(database), options));
}

DB::DB(std::string address, std::string database, PoolOptions options)
    : address_(std::move(address)), database_(std::move(database)), options_(options) {}

DB::~DB() { close(); }

void DB::close() {
  // The idle connections are swapped out under the lock and destroyed when this function returns,
  // so their sockets close outside mu_.
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
  }
  lane_.close();
}

size_t DB::idleConnections() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

Result<std::unique_ptr<Connection>> DB::dial(const Context& ctx) {
  auto conn = Connection::dial(ctx, address_);
  if (!conn) return conn;
  if (auto st = (*conn)->open(ctx, database_); !st) return fail(st.error());
  return conn;
}

Result<std::unique_ptr<Connection>> DB::acquire(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("sql: database is closed");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Dials outside the lock so a slow connect does not hold up other callers; new connections have
  // no limit.
  return dial(ctx);
}

// A group may write more pages than a connection caches. Spilling them to the log before the
// commit is what the node cannot do (it fails the transaction), so the lane's connection keeps
// every dirty page in memory until its commit, and gives the memory back then.
Result<std::unique_ptr<Connection>> DB::openWriter(const Context& ctx) {
  auto conn = acquire(ctx);
  if (!conn) return conn;
  if (auto r = (*conn)->exec(ctx, "PRAGMA cache_spill = OFF", {}); !r) return fail(r.error());
  return conn;
}

void DB::release(std::unique_ptr<Connection> conn) {
  // A broken connection is dropped here and its destructor closes the socket.
  if (!conn || conn->broken()) return;
  std::lock_guard lock(mu_);
  if (!closed_) idle_.push_back(std::move(conn));
}

template <typename Call>
auto DB::timed(StatementKind kind, Call&& call) -> decltype(call()) {
  // Without an observer the clock is never read.
  if (!observer_) return call();
  const auto start = std::chrono::steady_clock::now();
  auto result = call();
  observer_(kind, std::chrono::steady_clock::now() - start);
  return result;
}

Result<ExecResult> DB::execOn(Connection& conn, const Context& ctx, std::string_view sql,
                              const Params& params) {
  return timed(StatementKind::Write, [&] { return conn.exec(ctx, sql, params); });
}

Result<Rows> DB::queryOn(Connection& conn, const Context& ctx, std::string_view sql, const Params& params) {
  return timed(StatementKind::Read, [&] { return conn.query(ctx, sql, params); });
}

Result<ExecResult> DB::execRetrying(Connection& conn, const Context& ctx, const Context& exchange,
                                    std::string_view sql, const Params& params,
                                    bool (*retryable)(const Error&)) {
  return withBusyRetry(ctx, retryable, [&] { return execOn(conn, exchange, sql, params); });
}

template <typename Call>
auto DB::withBusyRetry(const Context& ctx, bool (*retryable)(const Error&), Call&& call) -> decltype(call()) {
  // The budget counts from the first attempt, and the last attempt may end after it. Backoff runs
  // 100, 200, 400, 800, 1600us, then stays at 2ms.
  const auto giveUp = Context::Clock::now() + options_.busyBudget;
  std::chrono::microseconds backoff = 100us;
  for (;;) {
    auto result = call();
    // An attempt that fails after giveUp returns its own error, not a timeout.
    if (result || !retryable(result.error()) || Context::Clock::now() >= giveUp) return result;
    if (auto err = backoffSleep(ctx, backoff)) return fail(*err);
    backoff = std::min<std::chrono::microseconds>(backoff * 2, 2ms);
  }
}

Status DB::probe(const Context& ctx) {
  // Dials directly instead of through acquire, so a pooled connection cannot skip the leader
  // check.
  auto conn = Connection::dial(ctx, address_);
  if (!conn) return fail(conn.error());
  auto leader = (*conn)->leader(ctx);
  if (!leader) return fail(leader.error());
  // An id of 0 or an empty address means the node knows no leader.
  if (leader->id == 0 || leader->address.empty()) return fail(ErrNoLeader);
  if (auto st = (*conn)->open(ctx, database_); !st) return st;
  // Only a connection that passed both checks joins the pool.
  release(std::move(*conn));
  return {};
}

Result<ExecResult> DB::exec(const Context& ctx, std::string_view sql, const Params& params) {
  auto result = lane_.exec(ctx, sql, params);
  if (result && commitObserver_) commitObserver_();
  return result;
}

Result<Rows> DB::query(const Context& ctx, std::string_view sql, const Params& params) {
  // Each attempt acquires a connection again, and release drops a broken one, so a retry after a
  // transport failure dials afresh.
  return withBusyRetry(ctx, isBusy, [&]() -> Result<Rows> {
    auto conn = acquire(ctx);
    if (!conn) return fail(conn.error());
    auto r = queryOn(**conn, ctx, sql, params);
    release(std::move(*conn));
    return r;
  });
}

Result<Row> DB::queryRow(const Context& ctx, std::string_view sql, const Params& params) {
  return firstRow(query(ctx, sql, params));
}

Result<Tx> DB::begin(const Context& ctx) {
  auto member = lane_.begin(ctx);
  if (!member) return fail(member.error());
  // shared_from_this keeps the DB alive as long as the Tx, which is why DB is built only through
  // create.
  return Tx(shared_from_this(), std::move(*member));
}

Tx::~Tx() {
  // The caller's context is gone at this point, so the rollback gets a fresh 5-second one and its
  // result is discarded; a member the lane no longer holds is skipped.
  if (member_ && db_->lane_.holdsPart(*member_)) (void)rollback(Context::background().withTimeout(5s));
}

template <typename Call>
auto Tx::onLane(Call&& call)
    -> decltype(call(std::declval<WriteLane&>(), std::declval<WriteLane::Member&>())) {
  // member_ is null only in a moved-from Tx.
  if (!member_) return fail(ErrTxDone);
  return call(db_->lane_, *member_);
}

Result<ExecResult> Tx::exec(const Context& ctx, std::string_view sql, const Params& params) {
  return onLane([&](WriteLane& lane, WriteLane::Member& tx) { return lane.exec(tx, ctx, sql, params); });
}

Result<Rows> Tx::query(const Context& ctx, std::string_view sql, const Params& params) {
  return onLane([&](WriteLane& lane, WriteLane::Member& tx) { return lane.query(tx, ctx, sql, params); });
}

Result<Row> Tx::queryRow(const Context& ctx, std::string_view sql, const Params& params) {
  return firstRow(query(ctx, sql, params));
}

Status Tx::commit(const Context& ctx) {
  auto st = onLane([&](WriteLane& lane, WriteLane::Member& tx) { return lane.commit(tx, ctx); });
  if (st && db_->commitObserver_) db_->commitObserver_();
  return st;
}

Status Tx::rollback(const Context& ctx) {
  return onLane([&](WriteLane& lane, WriteLane::Member& tx) { return lane.rollback(tx, ctx); });
}

}  // namespace zarn::store::dqlite
