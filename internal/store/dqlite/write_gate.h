#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal/core/context.h"

namespace zarn::store::dqlite {

// Lets one writer at a time through, first come first served. The node refuses a second
// concurrent write transaction outright, so writers queue here instead of spinning on
// "database is locked"; the FIFO order bounds every writer's wait.
class WriteGate {
 public:
  // Waits for this caller's turn; fails with the context's error if it ends first.
  Status enter(const Context& ctx);
  void leave();

 private:
  struct Waiter {
    std::condition_variable cv;
    bool admitted = false;
  };
  std::mutex mu_;
  bool busy_ = false;
  std::deque<Waiter*> queue_;
};

}  // namespace zarn::store::dqlite
