/*
 * Implements KeyedLock with one mutex over the set of held keys, an every-key flag and a count of
 * every-key waiters. Both takers loop on one condition variable with a short timed wait, so they
 * notice an ended context. A Guard calls unlock when it goes, which updates that state and wakes
 * every waiter.
 */
#include "internal/core/keyed_lock.h"

#include <chrono>
#include <utility>

namespace zarn {

namespace {

// Cancellation does not signal the condition variable, so waiters look at the context now and then.
constexpr auto kContextPoll = std::chrono::milliseconds(50);

}  // namespace

KeyedLock::Guard::Guard(KeyedLock* owner, std::string key, bool all)
    : owner_(owner), key_(std::move(key)), all_(all) {}

KeyedLock::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)), all_(other.all_) {}

KeyedLock::Guard& KeyedLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    all_ = other.all_;
  }
  return *this;
}

KeyedLock::Guard::~Guard() { release(); }

void KeyedLock::Guard::release() {
  // Clearing owner_ first makes a second release, such as the destructor after a move-assign, do
  // nothing.
  if (owner_) std::exchange(owner_, nullptr)->unlock(key_, all_);
}

Result<KeyedLock::Guard> KeyedLock::lock(const Context& ctx, std::string key) {
  std::unique_lock lock(mu_);
  // allWaiting_ > 0 makes new single-key takers wait behind a pending lockAll, so a stream of key
  // holders cannot starve it.
  while (allHeld_ || allWaiting_ > 0 || held_.contains(key)) {
    if (auto err = ctx.err()) return fail(*err);
    changed_.wait_for(lock, kContextPoll);
  }
  held_.insert(key);
  return Guard(this, std::move(key), false);
}

Result<KeyedLock::Guard> KeyedLock::lockAll(const Context& ctx) {
  std::unique_lock lock(mu_);
  ++allWaiting_;
  while (allHeld_ || !held_.empty()) {
    if (auto err = ctx.err()) {
      // The count must be taken back before returning, or key takers would keep waiting on a
      // lockAll that gave up; notify wakes the ones it held back.
      --allWaiting_;
      changed_.notify_all();
      return fail(*err);
    }
    changed_.wait_for(lock, kContextPoll);
  }
  --allWaiting_;
  allHeld_ = true;
  return Guard(this, "", true);
}

void KeyedLock::unlock(const std::string& key, bool all) {
  {
    std::lock_guard lock(mu_);
    if (all) {
      allHeld_ = false;
    } else {
      held_.erase(key);
    }
  }
  changed_.notify_all();
}

}  // namespace zarn
