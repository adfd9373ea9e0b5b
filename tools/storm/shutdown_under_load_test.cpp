// SIGTERM while clients keep sending: every answer given is whole and kept, the process ends
// cleanly within its limits, and the work in hand is taken up again after the restart.

#include <gtest/gtest.h>

#include <iostream>

#include "internal/testsupport/eventually.h"
#include "tools/storm/audit.h"
#include "tools/storm/cluster.h"
#include "tools/storm/storm_test_options.h"

namespace zarn::storm {
namespace {

using namespace std::chrono_literals;

// The server's 10 s for requests in hand, the worker's task, then 5 s to close the node.
constexpr auto kStopLimit = 20s;

TEST(ShutdownUnderLoadTest, AnswersAreWholeAndKeptAndTheProcessEndsCleanly) {
  Cluster cluster(2 * scaleFromEnvironment("ZARN_STORM_CLIENTS", 4));
  ASSERT_TRUE(cluster.startZarn()) << cluster.logs();
  cluster.startAgents();
  Storm storm(stormOptions(cluster.port(), "sd", 7));
  storm.start();
  const auto& o = storm.options();
  ASSERT_TRUE(
      testsupport::eventually([&] { return storm.answered() >= int64_t(0.4 * double(o.requests())); }, 120s));

  EXPECT_EQ(cluster.stopZarn(kStopLimit), 0);
  const std::string stopped = cluster.logs();
  EXPECT_NE(stopped.find("msg=\"zarn shutting down (signal)\""), std::string::npos);
  EXPECT_NE(stopped.find("msg=\"zarn stopped\""), std::string::npos);
  ASSERT_TRUE(cluster.startZarn()) << cluster.logs();
  storm.join();

  const Figures f = storm.figures();
  std::cout << "answered " << f.answered << ", acknowledged " << f.acknowledged << ", in doubt " << f.inDoubt
            << ", unreachable " << f.unreachable << ", cut " << f.cut << "\n";
  EXPECT_EQ(f.cut, 0) << "an answer ended half-way";
  Audit audit(cluster.api(), Cluster::kServiceToken);
  audit.add(storm.accounts());
  auto kept = audit.kept();
  EXPECT_TRUE(kept) << kept.error().message();
  auto settled = eventually([&] { return audit.settled(); }, 90s);
  EXPECT_TRUE(settled) << settled.error().message();
  if (HasFailure()) std::cout << cluster.logs();
}

}  // namespace
}  // namespace zarn::storm
