/*
 * Tests KeyedLock: distinct keys are held side by side, the same key and every-key mode exclude
 * each other in all four pairings, and waits that end with their context leave the lock free.
 */
#include "internal/core/keyed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace zarn {
namespace {

using namespace std::chrono_literals;

// A second taker that may only get through once the first guard is gone.
void expectBlockedUntilReleased(KeyedLock& lock, Result<KeyedLock::Guard> first,
                                std::function<Result<KeyedLock::Guard>()> second) {
  ASSERT_TRUE(first);
  std::atomic<bool> got{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto guard = second();
    got = guard.has_value();
  });
  // If the second taker has not finished after 150ms, it is taken to be blocked.
  EXPECT_EQ(waiter.wait_for(150ms), std::future_status::timeout);
  EXPECT_FALSE(got);
  *first = KeyedLock::Guard();
  // With the first guard replaced by an empty one just above, the waiter can get through; get()
  // waits for it to finish.
  waiter.get();
  EXPECT_TRUE(got);
}

TEST(KeyedLockTest, DifferentKeysAreHeldSideBySide) {
  KeyedLock lock;
  auto ctx = Context::background();
  auto a = lock.lock(ctx, "project-a");
  // The short timeout would end b's wait if a blocked it, so success shows that different keys do
  // not wait on each other.
  auto b = lock.lock(ctx.withTimeout(100ms), "project-b");
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST(KeyedLockTest, ExclusionBetweenModes) {
  auto ctx = Context::background();
  {
    SCOPED_TRACE("one key");
    KeyedLock lock;
    expectBlockedUntilReleased(lock, lock.lock(ctx, "a"), [&] { return lock.lock(ctx, "a"); });
  }
  {
    SCOPED_TRACE("a key holds off every key");
    KeyedLock lock;
    expectBlockedUntilReleased(lock, lock.lock(ctx, "a"), [&] { return lock.lockAll(ctx); });
  }
  {
    SCOPED_TRACE("every key holds off a key");
    KeyedLock lock;
    expectBlockedUntilReleased(lock, lock.lockAll(ctx), [&] { return lock.lock(ctx, "b"); });
  }
  {
    SCOPED_TRACE("every key holds off every key");
    KeyedLock lock;
    expectBlockedUntilReleased(lock, lock.lockAll(ctx), [&] { return lock.lockAll(ctx); });
  }
}

TEST(KeyedLockTest, WaitEndsWithTheContextAndLeavesNothingHeld) {
  KeyedLock lock;
  auto ctx = Context::background();
  {
    auto held = lock.lock(ctx, "a");
    auto late = lock.lock(ctx.withTimeout(80ms), "a");
    ASSERT_FALSE(late);
    EXPECT_TRUE(is(late.error(), ErrDeadlineExceeded));
    auto all = lock.lockAll(ctx.withTimeout(80ms));
    // This fails while a is held; its abandoned wait must undo allWaiting_, or the later lock of
    // "a" would never get in.
    ASSERT_FALSE(all);
  }
  // The abandoned waits left no trace: every mode is free again.
  EXPECT_TRUE(lock.lockAll(ctx.withTimeout(100ms)));
  EXPECT_TRUE(lock.lock(ctx.withTimeout(100ms), "a"));
}

}  // namespace
}  // namespace zarn
