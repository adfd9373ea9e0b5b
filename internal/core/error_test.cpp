#include "internal/core/error.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

const Error ErrSentinel("not found");

TEST(ErrorTest, WrapWritesPrefixAndKeepsIdentityAndCode) {
  Error coded("database is locked", 5);
  Error e = Error::wrap("claimNext select", Error::wrap("query", coded));
  EXPECT_EQ(e.message(), "claimNext select: query: database is locked");
  EXPECT_EQ(e.code(), 5);
  EXPECT_TRUE(is(e, coded));
  EXPECT_FALSE(is(e, ErrSentinel));

  Error same_text("not found");
  EXPECT_TRUE(is(Error::wrap("find", ErrSentinel), ErrSentinel));
  EXPECT_FALSE(is(same_text, ErrSentinel)) << "sentinels compare by identity, not by text";
}

}  // namespace
}  // namespace zarn
