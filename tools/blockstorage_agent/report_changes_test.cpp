/*
 * Checks poolsChanged, volumesChanged and disksChanged against lists shaped as the server holds
 * them after taking a report in: a user's row (no OwnerID, ID equal to the report's owner) beside
 * an agent-facing copy (OwnerID set). Each case edits one side of a baseline that holds no news
 * and states whether a report is due.
 */
#include "tools/blockstorage_agent/report_changes.h"

#include <gtest/gtest.h>

#include <functional>

namespace zarn::blockstorage_agent {
namespace {

// Sizes are written in GiB units of 2^30 bytes.
constexpr int64_t GiB = int64_t(1) << 30;

// The agent's report of pool p1 and what the server lists once it has taken that report in:
// the user's row with the copied status, then the agent-facing copy.
domain::StoragePool poolReport() {
  return {.Spec = {.Name = "fast", .Type = "lvm", .VgName = "quarn-fast"},
          .Status = {.SizeBytes = 20 * GiB, .FreeBytes = 17 * GiB, .Phase = "DONE"},
          .OwnerID = "p1"};
}
// The user's row gets ID "p1" so that changed() pairs it with the report's OwnerID "p1"; the copy
// keeps OwnerID "p1" and takes its own ID "c1".
std::vector<domain::StoragePool> poolsAfterReport() {
  auto userRow = poolReport();
  userRow.OwnerID.reset();
  userRow.Status.ID = "p1";
  auto copy = poolReport();
  copy.Status.ID = "c1";
  return {userRow, copy};
}

TEST(ReportChangesTest, APoolReportIsNewsOnlyWhereTheServerListsSomethingElse) {
  struct Case {
    std::string name;
    std::function<void(std::vector<domain::StoragePool>& reports, std::vector<domain::StoragePool>& listed)>
        edit;
    bool changed;
  };
  const Case cases[] = {
      // Nothing new is not sent, so that a deletion the user asked for since the read stands.
      {"as listed", [](auto&, auto&) {}, false},
      {"nothing reported, nothing copied",
       [](auto& reports, auto& listed) {
         reports.clear();
         // Dropping the copy leaves only the user's row: zero reports against zero copies, so the
         // sizes match and no pair is compared.
         listed.pop_back();
       },
       false},
      {"user's row overwritten by a task", [](auto&, auto& listed) { listed[0].Status.Phase = "PROCESSING"; },
       true},
      {"first report", [](auto&, auto& listed) { listed.pop_back(); }, true},
      {"pool left out", [](auto& reports, auto&) { reports.clear(); }, true},
      {"free space changed", [](auto& reports, auto&) { reports[0].Status.FreeBytes = 16 * GiB; }, true},
      {"error cleared",
       [](auto&, auto& listed) {
         // The report's error is still empty, so sending it would clear the "x" on both rows.
         for (auto& row : listed) row.Status.ErrorMessage = "x";
       },
       true},
  };
  for (const auto& c : cases) {
    std::vector<domain::StoragePool> reports{poolReport()};
    auto listed = poolsAfterReport();
    c.edit(reports, listed);
    EXPECT_EQ(poolsChanged(reports, listed), c.changed) << c.name;
  }
}

TEST(ReportChangesTest, AVolumeLeftOutIsNews) {
  const domain::PhysicalVolume report{.Spec = {.PoolID = "p1", .StableID = "a", .DisplayName = "/dev/a"},
                                      .Status = {.SizeBytes = 10 * GiB, .Phase = "DONE"},
                                      .OwnerID = "v1"};
  auto userRow = report;
  userRow.OwnerID.reset();
  userRow.Status.ID = "v1";
  // Both rows match the report, so nothing is due; then the user's phase differs, and finally the
  // copy has no report at all.
  EXPECT_FALSE(volumesChanged({report}, {userRow, report}));
  userRow.Status.Phase = "REMOVING";
  EXPECT_TRUE(volumesChanged({report}, {userRow, report}));
  EXPECT_TRUE(volumesChanged({}, {userRow, report}));
}

// Builds a blockstorage disk row: Status.ID is the blockstorage id and OwnerID points at the
// user's disk.
domain::Disk twin(const std::string& id, const std::string& phase, std::optional<std::string> path) {
  return {.Spec = {.Name = "disk-of-" + id, .SizeGb = 3, .PoolID = "p1"},
          .Status = {.ID = id, .SizeGb = 3, .Phase = phase, .DevicePath = std::move(path)},
          .OwnerID = "user-" + id};
}

// The agent's report names the blockstorage disk by its id in ownerId.
domain::Disk reportOf(const domain::Disk& twin) {
  // The report swaps ids: the blockstorage id moves into OwnerID and Status.ID is cleared.
  domain::Disk report = twin;
  report.OwnerID = twin.Status.ID;
  report.Status.ID.clear();
  return report;
}

TEST(ReportChangesTest, ADiskBeingRemovedMustBeLeftOutAndAnyOtherChangeIsNews) {
  const auto done = twin("d1", "DONE", "/dev/quarn-fast/disk-d1");
  const auto failedBeforeRestart = twin("d2", "FAILED", std::nullopt);
  const domain::Disk userRow{.Spec = {.Name = "disk-of-d1"}, .Status = {.ID = "u1", .Phase = "PROCESSING"}};
  // The user's row has no OwnerID, so disksChanged ignores it; d2 is FAILED and unreported, which
  // counts only for a DELETING row.
  EXPECT_FALSE(disksChanged({reportOf(done)}, {userRow, done, failedBeforeRestart}));

  auto deleting = done;
  deleting.Status.Phase = "DELETING";
  // A DELETING disk is news both when left out and when reported, since the report's DONE differs
  // from DELETING.
  EXPECT_TRUE(disksChanged({}, {deleting}));
  EXPECT_TRUE(disksChanged({reportOf(done)}, {deleting}));

  auto built = twin("d1", "CREATED", std::nullopt);
  // The listed phase is CREATED against the report's DONE.
  EXPECT_TRUE(disksChanged({reportOf(done)}, {built}));
  auto resized = reportOf(done);
  resized.Status.SizeGb = 4;
  EXPECT_TRUE(disksChanged({resized}, {done}));
  auto moved = reportOf(done);
  // The report carries a path that differs from the listed one.
  moved.Status.DevicePath = "/dev/quarn-slow/disk-d1";
  EXPECT_TRUE(disksChanged({moved}, {done}));
}

}  // namespace
}  // namespace zarn::blockstorage_agent
