#include "tools/compute_agent/compute_state.h"

#include <gtest/gtest.h>

namespace zarn::compute_agent {
namespace {

using namespace std::chrono_literals;
using Clock = ComputeState::Clock;

domain::VM twin(const std::string& id, const std::string& owner, const std::string& phase = "CREATED",
                std::optional<int64_t> port = std::nullopt) {
  domain::VM vm;
  vm.Spec.Name = "vm-of-" + owner;
  vm.Status.ID = id;
  vm.Status.Phase = phase;
  vm.Status.Port = port;
  vm.OwnerID = owner;
  return vm;
}

domain::Attachment attachment(const std::string& id, const std::string& vmID,
                              std::optional<std::string> devicePath) {
  domain::Attachment a;
  a.Spec.VMID = vmID;
  a.Spec.DiskID = "data";
  a.Spec.DevicePath = std::move(devicePath);
  a.Status.ID = id;
  a.Status.Phase = "CREATED";
  a.OwnerID = "user-" + id;
  return a;
}

// (twin id, owner, phase, port) of each report, in order.
using Row = std::tuple<std::string, std::string, std::string, std::optional<int64_t>>;
std::vector<Row> rows(const std::vector<domain::VM>& reports) {
  std::vector<Row> out;
  for (const auto& r : reports)
    out.emplace_back(r.Status.ID, r.OwnerID.value_or("?"), r.Status.Phase, r.Status.Port);
  return out;
}

std::map<std::string, std::string> phases(const std::vector<domain::Attachment>& reports) {
  std::map<std::string, std::string> out;
  for (const auto& r : reports) out[r.Status.ID] = r.Status.Phase;
  return out;
}

class ComputeStateTest : public ::testing::Test {
 protected:
  ComputeState state{ComputeOptions{.provisionDelay = 2s, .firstPort = 22000}};
  Clock::time_point t0 = Clock::now();
};

// Each VM gets a port no running VM has, keeps it, and runs once the delay has passed.
TEST_F(ComputeStateTest, ProvisionsEachVMOnItsOwnPortAndReportsItDoneAfterTheDelay) {
  const std::vector<domain::VM> listed{twin("t1", "vm-1"), twin("t2", "vm-2")};
  EXPECT_EQ(rows(state.syncVMs(listed, t0)),
            (std::vector<Row>{{"t1", "vm-1", "PROCESSING", 22000}, {"t2", "vm-2", "PROCESSING", 22001}}));
  EXPECT_EQ(rows(state.syncVMs(listed, t0 + 1999ms)), rows(state.syncVMs(listed, t0)));
  EXPECT_EQ(rows(state.syncVMs(listed, t0 + 2s)),
            (std::vector<Row>{{"t1", "vm-1", "DONE", 22000}, {"t2", "vm-2", "DONE", 22001}}));
}

// A twin that left the list is no longer reported and frees its port; the others keep theirs.
TEST_F(ComputeStateTest, StopsReportingATwinThatLeftTheListAndReusesItsPort) {
  state.syncVMs({twin("t1", "vm-1"), twin("t2", "vm-2")}, t0);
  EXPECT_EQ(rows(state.syncVMs({twin("t2", "vm-2"), twin("t3", "vm-3")}, t0 + 5s)),
            (std::vector<Row>{{"t2", "vm-2", "DONE", 22001}, {"t3", "vm-3", "PROCESSING", 22000}}));
  EXPECT_TRUE(state.syncVMs({}, t0 + 6s).empty());
}

// After a restart of the agent the server still shows its VMs running: they keep their ports.
TEST_F(ComputeStateTest, TakesOverAVMTheServerAlreadyShowsRunning) {
  EXPECT_EQ(rows(state.syncVMs({twin("t1", "vm-1", "DONE", 22000), twin("t2", "vm-2", "DONE", 22000)}, t0)),
            (std::vector<Row>{{"t1", "vm-1", "DONE", 22000}, {"t2", "vm-2", "PROCESSING", 22001}}));
}

// A disk is attached only to a running VM, and only once the block-storage side has given its
// path; the VM is found through its twin's owner, which the attachment names.
TEST_F(ComputeStateTest, AttachesOnceTheVMRunsAndTheDevicePathIsKnown) {
  const auto withPath = attachment("a1", "vm-1", "/dev/quarn-fast/disk-data");
  const auto withoutPath = attachment("a2", "vm-1", std::nullopt);
  const auto otherVM = attachment("a3", "vm-2", "/dev/quarn-fast/disk-logs");

  state.syncVMs({twin("t1", "vm-1"), twin("t2", "vm-2")}, t0);
  EXPECT_EQ(
      phases(state.syncAttachments({withPath, withoutPath, otherVM})),
      (std::map<std::string, std::string>{{"a1", "PROCESSING"}, {"a2", "PROCESSING"}, {"a3", "PROCESSING"}}));

  state.syncVMs({twin("t1", "vm-1"), twin("t2", "vm-2")}, t0 + 2s);
  const auto reports = state.syncAttachments({withPath, withoutPath, otherVM});
  EXPECT_EQ(phases(reports),
            (std::map<std::string, std::string>{{"a1", "DONE"}, {"a2", "PROCESSING"}, {"a3", "DONE"}}));
  EXPECT_EQ(reports[0].OwnerID, "user-a1");
  auto pathKnown = withoutPath;
  pathKnown.Spec.DevicePath = "/dev/quarn-fast/disk-other";
  EXPECT_EQ(phases(state.syncAttachments({withPath, pathKnown, otherVM})),
            (std::map<std::string, std::string>{{"a1", "DONE"}, {"a2", "DONE"}, {"a3", "DONE"}}));

  // Detached once it leaves the list; a VM that goes keeps nothing attached in its name.
  EXPECT_EQ(phases(state.syncAttachments({otherVM})), (std::map<std::string, std::string>{{"a3", "DONE"}}));
  state.syncVMs({twin("t2", "vm-2")}, t0 + 3s);
  EXPECT_EQ(phases(state.syncAttachments({attachment("a4", "vm-1", "/dev/x/y")})),
            (std::map<std::string, std::string>{{"a4", "PROCESSING"}}));
}

}  // namespace
}  // namespace zarn::compute_agent
