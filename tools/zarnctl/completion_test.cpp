#include <gtest/gtest.h>

#include <string>

#include "internal/testsupport/test_node.h"
#include "tools/zarnctl/bash_completion_run.h"

namespace zarn::ctl {
namespace {

// What bash offers without a session kept.
std::string completions(const std::string& typed) {
  testsupport::TempDir configHome;
  auto result = runBashCompletion(typed, {{"XDG_CONFIG_HOME", configHome.path()}, {"ZARN_SERVER", ""}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "") << typed;
  return result.out;
}

TEST(CompletionTest, OffersTheCommandsAndOptionsOfTheLevelTyped) {
  const struct {
    const char* typed;
    const char* offered;
  } cases[] = {
      {"zarnctl po", "pool\n"},
      {"zarnctl pool ''", "-h --help --server -o --output --lang list show delete create extend reduce volumes\n"},
      {"zarnctl -o json vm create web-1 --w", "--wait\n"},
      {"zarnctl disk list --pool fast -", "-h --help --pool --server -o --output --lang\n"},
      {"zarnctl vm list -o ''", "table json\n"},
      {"zarnctl __", "\n"},  // the script's own command is no person's
      // A name is asked of the server; without a session there is none, and nothing is said.
      {"zarnctl vm show ''", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(completions(c.typed), c.offered) << c.typed;
}

}  // namespace
}  // namespace zarn::ctl
