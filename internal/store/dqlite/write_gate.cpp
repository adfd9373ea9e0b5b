#include "internal/store/dqlite/write_gate.h"

#include <algorithm>

namespace zarn::store::dqlite {

using namespace std::chrono_literals;

Status WriteGate::enter(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!busy_ && queue_.empty()) {
    busy_ = true;
    return {};
  }
  Waiter self;
  queue_.push_back(&self);
  while (!self.admitted) {
    if (auto err = ctx.err()) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &self));
      return fail(*err);
    }
    // Cancellation does not signal this variable, so look at the context now and then.
    self.cv.wait_for(lock, 50ms);
  }
  return {};
}

void WriteGate::leave() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->admitted = true;  // the gate passes straight to the next writer
  next->cv.notify_one();
}

}  // namespace zarn::store::dqlite
