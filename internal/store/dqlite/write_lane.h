#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "internal/core/context.h"
#include "internal/store/dqlite/value.h"

namespace zarn::store::dqlite {

// The one lane through which this process's writes reach the node, first come first served.
// The node refuses a second concurrent write outright, so writers queue here instead of
// spinning on "database is locked".
//
// A writer that finds the lane busy hands its statement over: the writer holding the lane runs
// the queued statements one after another on its own thread, so the node never waits for a
// sleeping thread to wake up between two writes. After a few of them it passes that duty on, so
// no caller is held up long by others' work. Transactions take the lane for themselves.
class WriteLane {
 public:
  using Statement = std::function<Result<ExecResult>()>;

  // Runs `statement` with the lane held, on this thread or on the lane holder's.
  Result<ExecResult> run(const Context& ctx, const Statement& statement);
  // Takes the lane for a transaction; fails with the context's error if it ends first.
  Status enter(const Context& ctx);
  void leave();
  // Statements and transactions queued behind the one holding the lane.
  size_t waiting();

 private:
  struct Entry {
    const Statement* statement = nullptr;  // null: a transaction waiting for the lane
    std::condition_variable cv;
    bool started = false;   // a lane holder took it up
    bool finished = false;  // its result is in `result`
    bool handedLane = false;
    Result<ExecResult> result = ExecResult{};
  };

  // Waits until `entry` is finished or holds the lane. False when the context ended before
  // anyone took the entry up (it is then out of the queue).
  bool await(std::unique_lock<std::mutex>& lock, const Context& ctx, Entry& entry);
  // With the lane held: runs queued statements, then gives the lane to the next entry or frees it.
  void drainAndPass();
  void passLane(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  bool busy_ = false;
  std::deque<Entry*> queue_;
};

}  // namespace zarn::store::dqlite
