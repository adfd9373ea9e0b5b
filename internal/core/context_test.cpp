/*
 * Tests Context cancellation and deadlines: cancelling a parent reaches a grandchild that carries
 * a value and ends its long sleep early with ErrCanceled, while a timeout nested under a shorter
 * one still ends at the earlier deadline with ErrDeadlineExceeded.
 */
#include "internal/core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarn {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenAndWakesSleepers) {
  auto [parent, cancel] = Context::background().withCancel();
  auto [child, cancelChild] = parent.withCancel();
  Context withValue = child.withValue(std::string("token"));

  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Context::Clock::now();
  auto err = withValue.sleepFor(10s);
  canceller.join();

  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(is(*err, ErrCanceled));
  // The 5s bound only shows that the 10s sleep was cut short by the cancel after 20ms, with room
  // left for a slow machine.
  EXPECT_LT(Context::Clock::now() - start, 5s);
  EXPECT_EQ(*withValue.value<std::string>(), "token");
  EXPECT_EQ(parent.value<std::string>(), nullptr);

  auto [late, cancelLate] = parent.withCancel();
  EXPECT_TRUE(late.done()) << "a child of a cancelled context starts cancelled";
}

TEST(ContextTest, DeadlineEndsWaitsAndOnlyShortens) {
  Context ctx = Context::background().withTimeout(30ms);
  EXPECT_FALSE(ctx.done());
  Context longer = ctx.withTimeout(1h);
  auto err = longer.sleepFor(10s);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(is(*err, ErrDeadlineExceeded));
}

}  // namespace
}  // namespace zarn
