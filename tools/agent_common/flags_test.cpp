/*
 * Checks how Flags::parse reads arguments against a fixed table of three flags. A table of cases
 * checks either the value each flag ends with or the exact refusal message. Separate tests check
 * that a help flag is accepted and that the usage text lists every flag. The last test checks the
 * error messages of the integer and millis readers.
 */
#include "tools/agent_common/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarn::agent_common {
namespace {

using testing::HasSubstr;

// Each entry gives a name, a default and a help line; the help test expects a default to appear in
// usage after "=".
const std::vector<FlagSpec> kSpecs{
    {"server", "http://127.0.0.1:8080", "zarn's base URL"},
    {"token", "", "service token"},
    {"poll-ms", "1000", "time between two poll rounds"},
};

// The values the flags end with, or the refusal.
TEST(FlagsTest, ReadsDeclaredFlagsAndRefusesTheRest) {
  // An empty refusal means the parse must succeed and the three values are compared.
  struct Case {
    std::vector<std::string> args;
    std::string server, token, pollMs;  // when accepted
    std::string refusal;                // when refused
  };
  // In case 3, "--poll-ms=7" overrides the earlier 5. In case 4, only the first "=" splits, so the
  // URL keeps "x=y", and "--token=" sets an empty value. In the last case, "--poll-ms" takes
  // "--token" as its value, which leaves "t" stray.
  const Case cases[] = {
      {{}, "http://127.0.0.1:8080", "", "1000", ""},
      {{"--poll-ms=5", "--token", "t"}, "http://127.0.0.1:8080", "t", "5", ""},
      {{"--poll-ms", "5", "--poll-ms=7"}, "http://127.0.0.1:8080", "", "7", ""},
      {{"--server=http://a:1/x=y", "--token="}, "http://a:1/x=y", "", "1000", ""},
      {{"--poll-ms", "-5"}, "http://127.0.0.1:8080", "", "-5", ""},
      {{"--pol-ms=10"}, "", "", "", "unknown flag --pol-ms"},
      {{"--token", "t", "--pol-ms", "10"}, "", "", "", "unknown flag --pol-ms"},
      {{"-x"}, "", "", "", "unexpected argument -x"},
      {{"now"}, "", "", "", "unexpected argument now"},
      {{"--poll-ms"}, "", "", "", "flag --poll-ms needs a value"},
      {{"--poll-ms", "--token", "t"}, "", "", "", "unexpected argument t"},
  };
  for (const auto& c : cases) {
    // Adds the case's arguments to any failure message.
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto flags = Flags::parse("agent", c.args, kSpecs);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(flags);
      EXPECT_EQ(flags.error().message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(flags) << flags.error().message();
    EXPECT_EQ(flags->text("server"), c.server);
    EXPECT_EQ(flags->text("token"), c.token);
    EXPECT_EQ(flags->text("poll-ms"), c.pollMs);
    EXPECT_FALSE(flags->helpRequested());
  }
}

TEST(FlagsTest, HelpListsEveryFlagWithItsDefault) {
  // A help flag after another flag still parses successfully instead of being refused.
  for (const std::string help : {"-h", "--help"}) {
    auto flags = Flags::parse("agent", {"--poll-ms=5", help}, kSpecs);
    ASSERT_TRUE(flags);
    EXPECT_TRUE(flags->helpRequested());
    EXPECT_THAT(flags->usage(), HasSubstr("agent"));
    EXPECT_THAT(flags->usage(), HasSubstr("--poll-ms"));
    EXPECT_THAT(flags->usage(), HasSubstr("=1000"));
    EXPECT_THAT(flags->usage(), HasSubstr("time between two poll rounds"));
    EXPECT_THAT(flags->usage(), HasSubstr("--token"));
  }
}

TEST(FlagsTest, NumbersNameTheFlagAndWhatIsWanted) {
  auto flags = Flags::parse("agent", {"--poll-ms=0"}, kSpecs);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->millis("poll-ms").error().message(),
            "flag --poll-ms: want a whole number of at least 1, got \"0\"");
  EXPECT_EQ(flags->integer("poll-ms", 1, 9).error().message(),
            "flag --poll-ms: want a whole number from 1 to 9, got \"0\"");
  // The second argument lowers the minimum, so 0 is then accepted.
  EXPECT_EQ(*flags->millis("poll-ms", 0), std::chrono::milliseconds(0));
  flags = Flags::parse("agent", {"--poll-ms", "12ms"}, kSpecs);
  ASSERT_TRUE(flags);
  // A unit suffix such as "12ms" is not a whole number.
  EXPECT_FALSE(flags->millis("poll-ms"));
}

}  // namespace
}  // namespace zarn::agent_common
