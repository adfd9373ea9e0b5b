// The agents' reports through their routes, as both agents send them every poll: once the rows
// are in line, a round of reports writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace zarn::api {
namespace {

class AgentReportsTest : public AllRoutesTest {
 protected:
  // The twins an agent reads from `target`, every one reported back by it as `finish` leaves it.
  template <typename Record, typename Finish>
  void reportTwins(const std::string& target, Finish finish) {
    std::vector<Record> twins;
    auto listed = agent("GET", target);
    ASSERT_TRUE(json::decodeBody(listed.body, twins)) << listed.body;
    std::erase_if(twins, [](const Record& r) { return !r.OwnerID; });
    for (auto& twin : twins) finish(twin);
    auto body = json::encodeBody(twins);
    ASSERT_TRUE(body);
    auto answer = agent("PUT", target, *body);
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
  }
  // One round of both agents that have built everything they were shown.
  void agentsRound() {
    reportInventory(inventory);
    reportAllBuilt();
    reportTwins<domain::VM>("/api/v1/vm/compute/all", [](domain::VM& vm) {
      vm.Status.Phase = "DONE";
      vm.Status.Port = 22000;
    });
    reportTwins<domain::Disk>("/api/v1/disk/bs/all", [](domain::Disk& disk) {
      disk.Status.Phase = "DONE";
      disk.Status.DevicePath = "/dev/quarn-keep/" + disk.Status.LvName;
    });
    reportTwins<domain::Attachment>("/api/v1/attachment/compute/all",
                                    [](domain::Attachment& a) { a.Status.Phase = "DONE"; });
  }
  bool everythingDone() {
    return count("SELECT count(*) FROM vm WHERE phase <> 'DONE'") == 0 &&
           count("SELECT count(*) FROM disk WHERE phase <> 'DONE'") == 0 &&
           count("SELECT count(*) FROM attachment WHERE phase <> 'DONE'") == 0 &&
           count("SELECT count(*) FROM attachment WHERE kind = 'ComputeAttachment'") == 1;
  }

  const std::vector<std::string> inventory = {device("sda"), device("sdb"), device("sdc")};
};

TEST_F(AgentReportsTest, OnceTheRowsAreInLineARoundOfReportsWritesNothing) {
  const std::string alice = registerUser("alice");
  reportInventory(inventory);
  const std::string keep = builtPool(alice, "keep", {"sda", "sdb"});
  const std::string gone = builtPool(alice, "gone", {"sdc"});
  createAll(alice, "alice", keep);
  ASSERT_TRUE(runWorkerUntil([&] {
    agentsRound();
    return everythingDone();
  })) << logs.text();
  runDueTasks();
  agentsRound();

  const std::string settled = everyRow();
  for (int round = 0; round < 3; ++round) agentsRound();
  EXPECT_EQ(everyRow(), settled) << "no row, task or report time written";
}

}  // namespace
}  // namespace zarn::api
