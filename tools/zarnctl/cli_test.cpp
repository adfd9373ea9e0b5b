// zarnctl's command line as a person types it, run as the built program: what it refuses before
// it talks to any server, and how it says so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/testsupport/command.h"
#include "internal/testsupport/test_node.h"
#include "tools/zarnctl/config_file.h"
#include "tools/zarnctl/usage_errors.h"

namespace zarn::zarnctl {
namespace {

// zarnctl with its session kept in `configHome` and no server from the environment.
testsupport::CommandResult zarnctl(const std::vector<std::string>& args, const std::string& configHome) {
  return testsupport::runCommand(testsupport::binaryDir() + "/tools/zarnctl/zarnctl", args,
                                 {{"XDG_CONFIG_HOME", configHome}, {"ZARN_SERVER", ""}});
}

TEST(UsageTest, NamesWhatItCannotUseAndWhereToReadMore) {
  testsupport::TempDir home;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"vms", "list"},
       "unknown command \"vms\", did you mean \"vm\"?\nRun \"zarnctl --help\" for more information.\n"},
      {{"vm", "lst"},
       "unknown command \"lst\", did you mean \"list\"?\nRun \"zarnctl vm --help\" for more information.\n"},
      // Global options and their values may come first; a word too far from any gets no guess.
      {{"-o", "json", "--server", "h:1", "pool", "remove", "fast"},
       "unknown command \"remove\"\nRun \"zarnctl pool --help\" for more information.\n"},
      {{"vm", "delete", "web-1", "--wiat"},
       "unknown option \"--wiat\", did you mean \"--wait\"?\nRun \"zarnctl vm delete --help\" for more "
       "information.\n"},
      {{"disk", "delete", "data", "--timeout", "60"},
       "--timeout requires --wait\nRun \"zarnctl disk delete --help\" for more information.\n"},
      {{"disk", "delete", "data", "--wait", "--timeout", "0"},
       "--timeout: 0 is out of range: give 1 to 86400\nRun \"zarnctl disk delete --help\" for more "
       "information.\n"},
      {{"vm", "create", "web-1", "--cpus", "99999999999999999999", "--memory", "256"},
       "--cpus: 99999999999999999999 is too large\nRun \"zarnctl vm create --help\" for more information.\n"},
      {{"disk", "create", "data", "--size", "1.5", "--pool", "fast"},
       "--size: \"1.5\" is not a whole number\nRun \"zarnctl disk create --help\" for more information.\n"},
      {{"--server", "https://h:1", "whoami"},
       "--server: zarnctl speaks plain http only: give http://host:port\nRun \"zarnctl whoami --help\" for "
       "more information.\n"},
      {{"detach", "web-1", "data", "logs"},
       "The following argument was not expected: logs\nRun \"zarnctl detach --help\" for more "
       "information.\n"},
  };
  for (const auto& c : cases) {
    auto result = zarnctl(c.args, home.path());
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

// A command that needs a subcommand, given none, shows what it offers; asked for, the help is
// no error.
TEST(UsageTest, ACommandWithoutItsSubcommandShowsItsHelp) {
  testsupport::TempDir home;
  for (const auto& [args, usage] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "Usage: zarnctl [OPTIONS] SUBCOMMAND"},
           {{"pool"}, "Usage: zarnctl pool [OPTIONS] SUBCOMMAND"}}) {
    auto result = zarnctl(args, home.path());
    EXPECT_EQ(result.status, 2) << usage;
    EXPECT_NE(result.err.find(usage), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("__complete"), std::string::npos) << "a hidden command shown";
  }
  auto help = zarnctl({"pool", "--help"}, home.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zarnctl pool [OPTIONS] SUBCOMMAND"), std::string::npos) << help.out;
}

TEST(UsageTest, SuggestsOnlyWordsATypoCouldHaveMade) {
  const std::vector<std::string> known = {"list", "show", "delete", "create", "extend", "reduce", "volumes"};
  const struct {
    const char* typed;
    const char* suggested;  // "" for none
  } cases[] = {
      {"lst", "list"},      {"lsit", "list"}, {"dleete", "delete"}, {"volume", "volumes"},
      {"craete", "create"}, {"ls", ""},       {"remove", ""},       {"grow", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(closestWord(c.typed, known).value_or(""), c.suggested) << c.typed;
}

// The session is kept for one server, named in any of its forms: its token goes to that server
// alone. Nothing listens on these ports, so being refused a connection shows the token was
// offered.
TEST(SessionTest, TakesTheServerInAnyFormAndSendsTheTokenToItsOwnServerOnly) {
  testsupport::TempDir home;
  ASSERT_TRUE(saveConfig(home.path() + "/zarn/config.yaml",
                         {.Server = "http://127.0.0.1:1", .Login = "alice", .Token = std::string(64, 'a')}));
  for (const char* same : {"127.0.0.1:1", "http://127.0.0.1:1", "HTTP://127.0.0.1:1/"}) {
    auto result = zarnctl({"--server", same, "whoami"}, home.path());
    EXPECT_EQ(result.status, 1) << same;
    EXPECT_TRUE(result.err.starts_with("zarnctl: cannot reach http://127.0.0.1:1: ")) << same << result.err;
  }
  for (const char* other : {"127.0.0.1:2", "localhost:1"}) {
    auto result = zarnctl({"--server", other, "whoami"}, home.path());
    EXPECT_EQ(result.status, 1) << other;
    EXPECT_TRUE(result.err.starts_with("zarnctl: not logged in to http://")) << other << result.err;
  }
}

}  // namespace
}  // namespace zarn::zarnctl
