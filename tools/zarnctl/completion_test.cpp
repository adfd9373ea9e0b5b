#include <gtest/gtest.h>

#include <string>

#include "internal/testsupport/command.h"
#include "internal/testsupport/test_node.h"

namespace zarn::ctl {
namespace {

// What bash offers with the script the build wrote, for the words typed so far.
std::string completions(const std::string& typed) {
  const std::string script = testsupport::binaryDir() + "/tools/zarnctl/zarnctl.bash-completion";
  auto result = testsupport::runCommand(
      "/bin/bash",
      {"-c", "source " + script + " && COMP_WORDS=(" + typed +
                 ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " + "_zarnctl; echo \"${COMPREPLY[*]}\""},
      {});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

TEST(CompletionTest, OffersTheCommandsAndOptionsOfTheLevelTyped) {
  const struct {
    const char* typed;
    const char* offered;
  } cases[] = {
      {"zarnctl po", "pool\n"},
      {"zarnctl pool ''", "-h --help --server -o --output list show delete create extend reduce volumes\n"},
      {"zarnctl -o json vm create web-1 --w", "--wait\n"},
      {"zarnctl disk list --pool fast -", "-h --help --pool --server -o --output\n"},
      {"zarnctl vm list -o ''", "table json\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(completions(c.typed), c.offered) << c.typed;
}

}  // namespace
}  // namespace zarn::ctl
