/*
 * Checks the Error chain: wraps stack their prefixes while keeping the inner error's code and
 * identity, kinds are found through wraps and ofKind, and English text follows wraps and kinds but
 * not a freshly written withCause message.
 */
#include "internal/core/error.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// A sentinel at namespace scope; the tests compare against this very object, and its copies share
// its data.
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

TEST(ErrorTest, KindIsFoundThroughWrapsAndSentinels) {
  const Error taken("login already taken", ErrorKind::Conflict);
  Error e = Error::wrap("register", taken);
  EXPECT_TRUE(is(e, ErrorKind::Conflict));
  EXPECT_TRUE(is(e, taken));
  EXPECT_FALSE(is(e, ErrorKind::NotFound));
  EXPECT_EQ(e.findKind(ErrorKind::Conflict)->message(), "login already taken");

  // ofKind marks the kind without adding text, and code() still finds 2067 one step down the
  // chain.
  Error constraint = Error::ofKind(ErrorKind::Conflict, Error("UNIQUE constraint failed: app_user.login", 2067));
  EXPECT_EQ(constraint.message(), "UNIQUE constraint failed: app_user.login") << "the kind adds no text";
  EXPECT_EQ(constraint.code(), 2067);
  EXPECT_FALSE(is(Error("plain"), ErrorKind::Conflict));
}

// English travels with an error through wraps and kinds; a text of its own has none but itself.
TEST(ErrorTest, TheEnglishMessageFollowsWrapsButNotANewText) {
  const Error limit("Превышен лимит", "limit reached", ErrorKind::Conflict);
  struct Case {
    Error err;
    std::string own, english;
  };
  // The fifth case has a cause with English but a new text without any, so its English falls back
  // to its own "refused"; the last has no English anywhere.
  const Case cases[] = {
      {limit, "Превышен лимит", "limit reached"},
      {Error::wrap("save", Error::wrap("vm", limit)), "save: vm: Превышен лимит", "save: vm: limit reached"},
      {Error::ofKind(ErrorKind::Invalid, limit), "Превышен лимит", "limit reached"},
      {Error::withCause("отказ", "refused", limit), "отказ", "refused"},
      {Error::withCause("refused", limit), "refused", "refused"},
      {Error::wrap("save", Error("disk full")), "save: disk full", "save: disk full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.own);
    EXPECT_EQ(c.err.message(Language::Russian), c.own);
    EXPECT_EQ(c.err.message(Language::English), c.english);
    // Every case except the plain disk-full wrap keeps limit in its chain, whatever its text says.
    EXPECT_TRUE(is(c.err, limit) || c.own == "save: disk full");
  }
}

}  // namespace
}  // namespace zarn
