/*
 * Implements Context as an immutable handle over three shared parts: a cancellation state, an
 * optional deadline and a linked list of typed values. Deriving copies the handle and replaces one
 * part, so a parent never sees what its children add. CancelState passes cancellation down to
 * children through weak pointers.
 */
#include "internal/core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

// Shared by a cancellable context and everything derived from it. Cancelling a state
// cancels its children, which register here when they are made.
class CancelState {
 public:
  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  void cancel() {
    // Children are taken out under the lock and cancelled after it is released, so no two states'
    // locks are ever held together; a second cancel returns at once.
    std::vector<std::weak_ptr<CancelState>> children;
    {
      std::lock_guard lock(mu_);
      if (cancelled_) return;
      cancelled_ = true;
      children.swap(children_);
    }
    cv_.notify_all();
    for (auto& w : children) {
      if (auto c = w.lock()) c->cancel();
    }
  }

  // Waits until cancelled or `until`; returns true when cancelled.
  bool waitUntil(std::optional<Context::Clock::time_point> until) {
    std::unique_lock lock(mu_);
    if (until) return cv_.wait_until(lock, *until, [&] { return cancelled_; });
    cv_.wait(lock, [&] { return cancelled_; });
    return true;
  }

  void addChild(const std::shared_ptr<CancelState>& child) {
    std::unique_lock lock(mu_);
    // A child added to a parent that is already cancelled is cancelled at once, outside this lock.
    if (cancelled_) {
      lock.unlock();
      child->cancel();
      return;
    }
    // Drop children that are gone before growing, so a long-lived parent stays small.
    if (children_.size() >= 16 && children_.size() == children_.capacity()) {
      std::erase_if(children_, [](const auto& w) { return w.expired(); });
    }
    children_.push_back(child);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::vector<std::weak_ptr<CancelState>> children_;
};

struct Context::Value {
  std::type_index key;
  std::shared_ptr<const std::any> value;
  std::shared_ptr<const Value> next;
};

Context Context::background() { return Context(); }

std::pair<Context, std::function<void()>> Context::withCancel() const {
  Context child = *this;
  auto state = std::make_shared<CancelState>();
  if (cancel_) cancel_->addChild(state);
  child.cancel_ = state;
  // The returned function owns the state; the parent holds only a weak pointer to it.
  return {child, [state] { state->cancel(); }};
}

Context Context::withDeadline(Clock::time_point deadline) const {
  Context child = *this;
  // A child can only tighten the deadline: a parent at 10 s and a request for 20 s keep 10 s.
  if (!deadline_ || deadline < *deadline_) child.deadline_ = deadline;
  return child;
}

Context Context::withAnyValue(std::type_index key, std::shared_ptr<const std::any> value) const {
  Context child = *this;
  // New values go at the head, so lookup finds the newest value of a type first and shadows older
  // ones.
  child.values_ = std::make_shared<const Value>(Value{key, std::move(value), values_});
  return child;
}

const std::any* Context::anyValue(std::type_index key) const {
  for (const Value* v = values_.get(); v != nullptr; v = v->next.get()) {
    if (v->key == key) return v->value.get();
  }
  return nullptr;
}

std::optional<Error> Context::err() const {
  // Cancellation is checked first, so a context that is both cancelled and past its deadline
  // reports ErrCanceled.
  if (cancel_ && cancel_->cancelled()) return ErrCanceled;
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
  return std::nullopt;
}

std::optional<Error> Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  // The sleep never runs past the deadline; if it ends while the context is still live, err()
  // returns nothing.
  if (deadline_ && *deadline_ < until) until = *deadline_;
  if (cancel_) {
    cancel_->waitUntil(until);
  } else {
    std::this_thread::sleep_until(until);
  }
  return err();
}

Error Context::wait() const {
  if (cancel_)
    cancel_->waitUntil(deadline_);
  else if (deadline_)
    std::this_thread::sleep_until(*deadline_);
  auto e = err();
  // With neither a cancel state nor a deadline there is nothing to wait for, and ErrCanceled is
  // returned at once.
  return e ? *e : ErrCanceled;
}

}  // namespace zarn
