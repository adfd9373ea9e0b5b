// The README's walk-through with zarnctl, each line run by bash as the README prints it (read
// from README.md at run time, between its walk-through marks), against the real zarn binary and
// both agent simulators: on a fresh start, and after the demo's own road.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/core/file.h"
#include "internal/testsupport/command.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "internal/testsupport/samples.h"
#include "tools/e2e/zarn_stack.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBeginMark = "<!-- walk-through:";
constexpr std::string_view kEndMark = "<!-- walk-through: end -->";
constexpr std::string_view kIndent = "    ";
// What the walk-through's prompts read, one line each: the account's and the guest's password.
constexpr const char* kPasswords = "walk-pass\n";
constexpr auto kLineLimit = 120s;  // the longest any one line may take, --wait included

// The commands of the README's walk-through: the indented lines between its marks.
std::vector<std::string> walkthroughLines() {
  auto readme = readFile(testsupport::sourceDir() + "/README.md");
  EXPECT_TRUE(readme) << "README.md is not readable";
  std::istringstream in(readme.value_or(""));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line.starts_with(kBeginMark) && line != kEndMark;
      continue;
    }
    if (line == kEndMark) return lines;
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with(kIndent)) << "the marked walk-through holds one block of commands: " << line;
    lines.push_back(line.substr(kIndent.size()));
  }
  ADD_FAILURE() << "README.md has no walk-through between \"" << kBeginMark << " …\" and \"" << kEndMark
                << "\"";
  return {};
}

class ReadmeWalkthroughTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stack.start());
    // A person reaches the pool's line long after the block-storage agent's first report.
    ASSERT_TRUE(testsupport::eventually([&] { return inventoryReports() > 0; }, 20s)) << stack.logs();
  }
  void TearDown() override {
    if (HasFailure()) std::cout << stack.logs();
  }

  double inventoryReports() {
    testsupport::TestClient client(stack.port());
    auto metrics = client.roundTrip(testsupport::httpRequest("GET", "/metrics"));
    if (!metrics) return 0;
    return testsupport::sampleValue(
               metrics->body,
               R"(zarn_http_requests_total{code="2xx",method="PUT",route="/api/v1/block-device/_inventory"})")
        .value_or(0);
  }

  // The demo's road, as `./scripts/run.sh --demo` walks it before anyone types a line.
  void walkTheDemosRoad() {
    auto road = testsupport::runCommand(testsupport::sourceDir() + "/scripts/demo-road.sh", {stack.url()}, {},
                                        "", kLineLimit);
    ASSERT_EQ(road.status, 0) << road.out << road.err;
  }

  // Every line, typed into bash with zarnctl on the PATH and the stack as its server, succeeds
  // and says nothing on standard error (no progress is drawn off a terminal).
  void walkTheReadme() {
    const auto lines = walkthroughLines();
    ASSERT_FALSE(lines.empty());
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> env{
        {"PATH", testsupport::binaryDir() + "/tools/zarnctl:" + (path ? path : "/usr/bin:/bin")},
        {"ZARN_SERVER", stack.url()},
        {"XDG_CONFIG_HOME", stack.dir() + "/config"}};
    for (const auto& line : lines) {
      ASSERT_TRUE(line.starts_with("zarnctl ")) << "a walk-through line that is no zarnctl command: " << line;
      auto result = testsupport::runCommand("/bin/bash", {"-c", line}, env, kPasswords, kLineLimit);
      EXPECT_EQ(result.status, 0) << line << "\n" << result.out << result.err;
      EXPECT_EQ(result.err, "") << line;
      if (result.status != 0) return;
    }
  }

  e2e::ZarnStack stack;
};

TEST_F(ReadmeWalkthroughTest, RunsAsWrittenOnAFreshStart) {
  walkTheReadme();
  stack.stopEverything();
}

TEST_F(ReadmeWalkthroughTest, RunsAsWrittenAfterTheDemosRoad) {
  ASSERT_NO_FATAL_FAILURE(walkTheDemosRoad());
  walkTheReadme();
  stack.stopEverything();
}

}  // namespace
}  // namespace zarn
