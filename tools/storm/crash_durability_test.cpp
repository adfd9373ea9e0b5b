// kill -9 of zarn, and of the agents, in the middle of a storm of creations and deletions: what
// the server acknowledged is there after the restart, and every piece of work goes on to its
// end. Three rounds on one data directory, each killing at another moment of its storm.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "internal/testsupport/eventually.h"
#include "tools/storm/audit.h"
#include "tools/storm/cluster.h"
#include "tools/storm/storm_test_options.h"

namespace zarn::storm {
namespace {

using namespace std::chrono_literals;

constexpr auto kCatchUp = 90s;  // for the work of a round to finish after the restart

// When, as a share of the storm's requests, zarn and the agents are killed.
struct Round {
  double zarnAt;
  std::optional<double> agentsAt;
};

void print(const std::string& what, const Figures& f) {
  std::cout << what << ": answered " << f.answered << ", acknowledged " << f.acknowledged << ", refused "
            << f.refused << ", in doubt " << f.inDoubt << ", unreachable " << f.unreachable << ", cut "
            << f.cut << "\n";
}

class CrashDurabilityTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << cluster.logs();
  }

  // Waits until the storm has had `share` of its requests answered.
  bool reached(const Storm& storm, double share) {
    const auto& o = storm.options();
    const auto goal = int64_t(share * double(o.requests()));
    return testsupport::eventually([&] { return storm.answered() >= goal; }, 120s);
  }

  // Writers queued for zarn's write lane, as its metrics tell; -1 when they cannot be read.
  double writersQueued() {
    constexpr std::string_view kSeries = "\nzarn_db_write_lane_queue_length ";
    auto answer = cluster.api().send("GET", "/metrics", {});
    if (!answer || answer->status != 200) return -1;
    const auto at = answer->body.find(kSeries);
    if (at == std::string::npos) return -1;
    return std::strtod(answer->body.c_str() + at + kSeries.size(), nullptr);
  }

  // Kills zarn once writers queue behind a group at work, so that the kill lands in the middle
  // of grouped commits; after a while without, kills it anyway.
  void killZarnAmidWriters(int round) {
    const bool queued = testsupport::eventually([&] { return writersQueued() >= 2; }, 10s);
    cluster.killZarn();
    std::cout << "round " << round << ": killed with writers queued: " << (queued ? "yes" : "no") << "\n";
  }

  void runRound(int index, const Round& round) {
    Storm storm(stormOptions(cluster.port(), "r" + std::to_string(index), uint64_t(index)));
    storm.start();
    const bool agentsFirst = round.agentsAt && *round.agentsAt < round.zarnAt;
    if (agentsFirst) {
      ASSERT_TRUE(reached(storm, *round.agentsAt));
      cluster.killAgents();
      cluster.startAgents();
    }
    ASSERT_TRUE(reached(storm, round.zarnAt));
    killZarnAmidWriters(index);
    if (round.agentsAt && !agentsFirst) cluster.killAgents();
    ASSERT_TRUE(cluster.startZarn());
    if (round.agentsAt && !agentsFirst) cluster.startAgents();
    storm.join();

    const Figures figures = storm.figures();
    print("round " + std::to_string(index), figures);
    EXPECT_EQ(figures.cut, 0);
    audit.add(storm.accounts());
    auto kept = audit.kept();
    ASSERT_TRUE(kept) << kept.error().message();
    auto settled = eventually([&] { return audit.settled(); }, kCatchUp);
    ASSERT_TRUE(settled) << settled.error().message();
  }

  Cluster cluster{2 * scaleFromEnvironment("ZARN_STORM_CLIENTS", 4)};
  Audit audit{cluster.api(), Cluster::kServiceToken};
};

TEST_F(CrashDurabilityTest, AcknowledgedWorkOutlivesKillNineOfEveryProcess) {
  ASSERT_TRUE(cluster.startZarn()) << cluster.logs();
  cluster.startAgents();
  // Early with zarn alone; halfway with everything at once; late for zarn, after the agents
  // went down early.
  const std::vector<Round> rounds{{0.2, std::nullopt}, {0.5, 0.5}, {0.8, 0.3}};
  const int count = scaleFromEnvironment("ZARN_STORM_ROUNDS", int(rounds.size()));
  for (int i = 0; i < count; ++i) {
    runRound(i + 1, rounds[size_t(i) % rounds.size()]);
    if (HasFatalFailure()) return;
  }
  std::cout << "acknowledged creations checked: " << audit.resources() << "\n";
  auto cleared = audit.tearDown(kCatchUp);
  EXPECT_TRUE(cleared) << cleared.error().message();
}

}  // namespace
}  // namespace zarn::storm
