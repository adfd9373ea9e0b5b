#include "internal/store/dqlite/write_lane.h"

#include <algorithm>

#include "internal/store/dqlite/connection.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store::dqlite {

const Error ErrTxDone("sql: transaction has already been committed or rolled back");

namespace {

using namespace std::chrono_literals;

// How long one exchange of a group may take. A member's own cancellation is looked at between
// its statements, never in the middle of one: a socket given up mid-answer would end the group
// for every member.
constexpr auto kExchangeLimit = 30s;

Context exchangeLimit() { return Context::background().withTimeout(kExchangeLimit); }

// Failures that undo only the statement that met them and leave the transaction open: SQL and
// constraint errors (no statement of ours asks for ROLLBACK on a conflict), a statement that
// yields rows, a bad parameter index or tuple, and a plain "database is locked", after which the
// statement has not run. Anything else may have ended the node's transaction or left the
// connection unusable, and ends the group.
bool endsGroup(const Error& err, const Connection& conn) {
  if (conn.broken()) return true;
  const auto code = err.code();
  if (!code) return false;  // refused before anything was sent
  constexpr int64_t kPlainBusy = 5, kUnreadableParams = 1005;
  if (*code == kPlainBusy || *code == kUnreadableParams) return false;
  switch (*code & 0xff) {
    case 0:    // empty statement
    case 1:    // SQL error
    case 19:   // constraint
    case 20:   // type mismatch
    case 25:   // parameter index out of range
    case 100:  // a row where none was expected
      return false;
    default:
      return true;
  }
}

}  // namespace

WriteLane::WriteLane(DB& db) : db_(db) {}

WriteLane::~WriteLane() = default;

Status WriteLane::join(const Context& ctx, Member& member) {
  std::unique_lock lock(mu_);
  if (!busy_) {
    busy_ = true;
    openGroup({&member});
    return {};
  }
  queue_.push_back(&member);
  while (!member.turn && !member.answered) {
    if (!member.picked && ctx.done()) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &member));
      return fail(*ctx.err());
    }
    // Cancellation does not signal this variable, so look at the context now and then.
    member.cv.wait_for(lock, 50ms);
  }
  return {};
}

void WriteLane::await(Member& member) {
  std::unique_lock lock(mu_);
  member.cv.wait(lock, [&] { return member.answered; });
}

void WriteLane::openGroup(std::vector<Member*> members) {
  group_ = {};
  group_.members = std::move(members);
  for (Member* member : group_.members) member->picked = true;
  Member* first = group_.members[group_.next++];
  first->turn = true;
  first->cv.notify_one();
}

void WriteLane::endGroup() {
  if (conn_ && (closed_ || conn_->broken())) conn_.reset();
  if (queue_.empty()) {
    busy_ = false;
    group_ = {};
    return;
  }
  const auto taken = std::ptrdiff_t(std::min(queue_.size(), kMaxMembers));
  std::vector<Member*> members(queue_.begin(), queue_.begin() + taken);
  queue_.erase(queue_.begin(), queue_.begin() + taken);
  openGroup(std::move(members));
}

void WriteLane::awaitCommit(Member& member, Result<ExecResult> result) {
  member.result = std::move(result);
  group_.pending.push_back(&member);
}

void WriteLane::settle(Member& member, Result<ExecResult> result) {
  member.result = std::move(result);
  member.answered = true;
  member.cv.notify_one();
}

Context WriteLane::exchangeContext(const Context& ctx) const {
  // Alone in its group, a writer that gives up mid-answer loses only its own transaction.
  return group_.lone() ? ctx : exchangeLimit();
}

Status WriteLane::run(const Context& ctx, std::string_view sql) {
  if (auto r = db_.execOn(*conn_, exchangeContext(ctx), sql, {}); !r) return fail(r.error());
  return {};
}

Status WriteLane::openPart(Member& member, const Context& ctx) {
  if (group_.begun) {
    if (member.statement) return {};  // a failed statement undoes itself
    return run(ctx, "SAVEPOINT member");
  }
  if (!conn_) {
    auto conn = db_.openWriter(ctx);
    if (!conn) return fail(conn.error());
    conn_ = std::move(*conn);
  }
  if (group_.lone() && member.statement) return {};  // commits on its own
  auto begun = run(ctx, group_.lone() || member.statement ? "BEGIN" : "BEGIN; SAVEPOINT member");
  group_.begun = bool(begun);
  return begun;
}

bool WriteLane::runStatement(Member& member) {
  const auto& [ctx, sql, params] = *member.statement;
  if (auto err = ctx->err()) {
    std::lock_guard lock(mu_);
    settle(member, fail(*err));
    return true;
  }
  if (auto st = openPart(member, *ctx); !st) {
    failGroup(member, st.error());
    return false;
  }
  auto r = db_.execRetrying(*conn_, *ctx, exchangeContext(*ctx), sql, *params,
                            group_.lone() ? isBusy : isPlainBusy);
  if (!r && endsGroup(r.error(), *conn_)) {
    failGroup(member, r.error());
    return false;
  }
  std::lock_guard lock(mu_);
  if (!r) {
    settle(member, std::move(r));  // nothing of it is left to commit
  } else {
    awaitCommit(member, std::move(r));
  }
  return true;
}

void WriteLane::driveOn() {
  for (;;) {
    std::unique_lock lock(mu_);
    if (group_.next == group_.members.size()) {
      lock.unlock();
      return commitGroup();
    }
    Member& next = *group_.members[group_.next++];
    if (!next.statement) {
      next.turn = true;
      next.cv.notify_one();
      return;
    }
    lock.unlock();
    if (!runStatement(next)) return;
  }
}

void WriteLane::commitGroup() {
  Status outcome;
  if (group_.begun) {
    if (auto r = db_.execOn(*conn_, exchangeLimit(), "COMMIT", {}); !r) {
      outcome = fail(r.error());
      rollbackQuietly();
    }
  }
  std::lock_guard lock(mu_);
  for (Member* member : group_.pending) {
    settle(*member, outcome ? std::move(member->result) : Result<ExecResult>(fail(outcome.error())));
  }
  endGroup();
}

void WriteLane::failGroup(Member& current, const Error& err) {
  // After such a failure the connection's state is in doubt: the next group takes a fresh one.
  if (conn_) rollbackQuietly();
  conn_.reset();
  std::lock_guard lock(mu_);
  for (Member* member : group_.pending) settle(*member, fail(err));
  if (current.statement) {
    settle(current, fail(err));
  } else {
    current.holdsPart = false;
    current.turn = false;
    current.lost = err;
  }
  // Members that have not run lose nothing: they go first in the next group.
  for (size_t i = group_.members.size(); i-- > group_.next;) {
    group_.members[i]->picked = false;
    queue_.push_front(group_.members[i]);
  }
  endGroup();
}

// Ends whatever is left of the node's transaction; a connection that cannot is dropped, which
// ends it as well.
void WriteLane::rollbackQuietly() {
  if (!conn_->broken() && db_.execOn(*conn_, exchangeLimit(), "ROLLBACK", {})) return;
  conn_.reset();
}

Result<ExecResult> WriteLane::exec(const Context& ctx, std::string_view sql, const Params& params) {
  Member member;
  member.statement = Member::Statement{&ctx, sql, &params};
  if (auto st = join(ctx, member); !st) return fail(st.error());
  if (member.turn && runStatement(member)) driveOn();
  await(member);
  return std::move(member.result);
}

Result<std::unique_ptr<WriteLane::Member>> WriteLane::begin(const Context& ctx) {
  auto tx = std::make_unique<Member>();
  if (auto st = join(ctx, *tx); !st) return fail(st.error());
  if (auto err = ctx.err()) {  // its turn came after the caller gave up
    tx->turn = false;
    driveOn();
    return fail(*err);
  }
  if (auto st = openPart(*tx, ctx); !st) {
    failGroup(*tx, st.error());
    return fail(st.error());
  }
  tx->holdsPart = true;
  return tx;
}

Status WriteLane::usable(const Member& tx) {
  if (tx.lost) return fail(*tx.lost);
  if (!tx.holdsPart) return fail(ErrTxDone);
  return {};
}

template <typename Call>
auto WriteLane::onConnection(Member& tx, const Context& ctx, Call&& call) -> decltype(call(ctx)) {
  if (auto st = usable(tx); !st) return fail(st.error());
  if (auto err = ctx.err()) return fail(*err);
  auto r = call(exchangeContext(ctx));
  if (!r && endsGroup(r.error(), *conn_)) failGroup(tx, r.error());
  return r;
}

Result<ExecResult> WriteLane::exec(Member& tx, const Context& ctx, std::string_view sql,
                                   const Params& params) {
  return onConnection(tx, ctx, [&](const Context& exchange) {
    return db_.execRetrying(*conn_, ctx, exchange, sql, params, isPlainBusy);
  });
}

Result<Rows> WriteLane::query(Member& tx, const Context& ctx, std::string_view sql, const Params& params) {
  return onConnection(tx, ctx,
                      [&](const Context& exchange) { return db_.queryOn(*conn_, exchange, sql, params); });
}

Status WriteLane::commit(Member& tx, const Context& ctx) {
  if (auto st = usable(tx); !st) return st;
  if (auto err = ctx.err()) {
    (void)rollback(tx, ctx);
    return fail(*err);
  }
  {
    std::lock_guard lock(mu_);
    tx.holdsPart = false;
    tx.turn = false;
    awaitCommit(tx, ExecResult{});
  }
  driveOn();
  await(tx);
  if (!tx.result) return fail(tx.result.error());
  return {};
}

Status WriteLane::rollback(Member& tx, const Context& ctx) {
  if (tx.lost) return {};  // the group's end took its writes with it
  if (!tx.holdsPart) return fail(ErrTxDone);
  const bool lone = group_.lone();
  // Undone whatever the caller's context says: a caller that gave up still leaves nothing, and
  // the lane keeps its connection.
  if (auto st = run(exchangeLimit(), lone ? "ROLLBACK" : "ROLLBACK TO member"); !st) {
    failGroup(tx, st.error());
    return st;
  }
  tx.holdsPart = false;
  tx.turn = false;
  if (lone) group_.begun = false;
  driveOn();
  return {};
}

size_t WriteLane::waiting() {
  std::lock_guard lock(mu_);
  return queue_.size() + (group_.members.size() - group_.next);
}

void WriteLane::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (!busy_) conn_.reset();
}

}  // namespace zarn::store::dqlite
