#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/value.h"

namespace zarn::store::dqlite {

class Connection;
class DB;

// Returned by a transaction's calls after its commit or rollback.
extern const Error ErrTxDone;  // "sql: transaction has already been committed or rolled back"

// The one lane through which this process's writes reach the node. The node runs one write
// transaction at a time and refuses a second outright, and each commit costs a consensus round
// and a sync of the log; so writers queue here and commit in groups.
//
// A group is one node transaction on the lane's own connection. It takes the writers that were
// waiting when it opened (at most kMaxMembers) in the order they came: a transaction runs on its
// own thread, in a savepoint of its own; a single statement is run by whichever thread drives
// the group at that point, so its caller is woken only with the answer. After the last member
// the group commits once, and every member whose writes it holds gets that commit's answer: none
// is told its writes are kept before they are. A member whose statement fails, or that rolls
// back, undoes only its own savepoint and is answered without waiting for the commit, unless its
// thread is the one left to run the rest of the group; the others carry on. Writers arriving
// meanwhile wait for the next group, so none waits for more than the group ahead of it. A group
// of one is a plain transaction or a plain statement, without savepoints.
//
// A member reads what the group's earlier members wrote before it is committed: they all commit
// together or not at all, so it never sees a write that does not last unless its own fails too.
// Rolled-back members leave nothing to see. A member refused for what an earlier one wrote (a
// name taken, a limit reached) is answered before the commit; should the commit then fail, that
// earlier member is answered with the failure, which leaves its writes in doubt to its caller, so
// the refusal never contradicts what a caller was told.
class WriteLane {
 public:
  // Writers one group takes; the rest wait for the next. Above what the server writes with at
  // once on a usual host (64 handler threads, a hashing thread per CPU, the task worker), so
  // that a writer waits for no more than the group ahead of it; the bound keeps a group's dirty
  // pages, which stay in memory until the commit, within reach should more ever queue.
  static constexpr size_t kMaxMembers = 128;

  // A writer's place in the lane. Owned by the writer; the lane only points at it until it is
  // answered.
  struct Member {
    struct Statement {
      const Context* ctx;
      std::string_view sql;
      const Params* params;
    };
    std::optional<Statement> statement;  // empty for a transaction, which runs its own statements
    std::condition_variable cv;
    bool picked = false;     // a group took it, so it can no longer leave
    bool turn = false;       // the group's connection is in its hands
    bool holdsPart = false;  // a transaction between its savepoint and its end
    bool answered = false;   // `result` is its final answer
    Result<ExecResult> result = ExecResult{};
    std::optional<Error> lost;  // the failure that ended its group under it
  };

  explicit WriteLane(DB& db);
  ~WriteLane();

  // Runs one statement (or a script) in the next group and answers once that group committed.
  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params);

  // Returns once it is the new transaction's turn in a group and its savepoint is set.
  Result<std::unique_ptr<Member>> begin(const Context& ctx);
  Result<ExecResult> exec(Member& tx, const Context& ctx, std::string_view sql, const Params& params);
  Result<Rows> query(Member& tx, const Context& ctx, std::string_view sql, const Params& params);
  // Ends the transaction's part and answers once the group committed. A context that ended rolls
  // the part back instead.
  Status commit(Member& tx, const Context& ctx);
  Status rollback(Member& tx, const Context& ctx);
  bool holdsPart(const Member& tx) const { return tx.holdsPart; }

  // Writers waiting for their turn, in a group or for one.
  size_t waiting();
  // Drops the lane's connection, at once or when the running group ends; later writes fail.
  void close();

 private:
  struct Group {
    std::vector<Member*> members;  // only those from `next` on are sure to be still there
    size_t next = 0;               // the first member not started yet
    std::vector<Member*> pending;  // members whose writes wait for the commit
    bool begun = false;            // BEGIN ran: the group ends with COMMIT
    bool lone() const { return members.size() == 1; }
  };

  // Queues `member`, or opens a group with it when the lane is free; returns at its turn or
  // when it was answered, or fails when the context ends before a group took it.
  Status join(const Context& ctx, Member& member);
  void await(Member& member);
  // Only the thread holding the group's turn calls these.
  Status run(const Context& ctx, std::string_view sql);
  Status openPart(Member& member, const Context& ctx);
  // False when the statement's failure ended the group.
  bool runStatement(Member& member);
  // With the current member done: runs the following statements, hands the turn to the next
  // transaction, or commits.
  void driveOn();
  void commitGroup();
  // Ends the group after `err`: members that had run get it, those still to run go back to the
  // front of the queue.
  void failGroup(Member& current, const Error& err);
  void rollbackQuietly();
  Context exchangeContext(const Context& ctx) const;
  // Why the transaction can run nothing more, if so.
  static Status usable(const Member& tx);
  template <typename Call>
  auto onConnection(Member& tx, const Context& ctx, Call&& call) -> decltype(call(ctx));

  // With mu_ held.
  void settle(Member& member, Result<ExecResult> result);
  void awaitCommit(Member& member, Result<ExecResult> result);
  void openGroup(std::vector<Member*> members);
  void endGroup();

  DB& db_;
  std::unique_ptr<Connection> conn_;  // only the thread holding the turn uses it
  Group group_;
  std::mutex mu_;
  bool busy_ = false;
  bool closed_ = false;
  std::deque<Member*> queue_;
};

}  // namespace zarn::store::dqlite
