/*
 * Checks ResourcesService against VM rows saved in a shared test node and host files written to a
 * temporary directory. Each call of on writes a fresh pair of files for the Host it is given and
 * builds a service over them. The cases trace the 80% limits, the truncation of fractional cores,
 * which rows a user or an administrator counts, saturation and negative sizes, the parsing of the
 * kernel files with their fallbacks, and the CPU count of the affinity set.
 */
#include "internal/service/resources_service.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "internal/domain/vocabulary.h"
#include "internal/testsupport/callers.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using testsupport::as;

// A host as the service reads it; an absent file is one that cannot be read.
struct Host {
  int64_t cores = 8;
  // 16384000 kB is 16000 MB, which puts the memory limit at 12800 MB.
  std::optional<std::string> meminfo = "MemTotal:       16384000 kB\nMemFree:         1000000 kB\n";
  std::optional<std::string> loadavg = "0.50 0.40 0.30 1/200 12345\n";
};

// A VM row as far as capacity is concerned.
struct Row {
  int64_t cpu;
  std::optional<int64_t> percent;
  int64_t memoryMb;
  // Any phase other than DONE counts toward TotalVMs but not toward ActiveVMs.
  std::string phase = "CREATED";
};

class ResourcesServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  ResourcesService on(const Host& host) {
    // The counter gives each service its own file names, so a case never reads files written for
    // an earlier one.
    const std::string base = dir.path() + "/" + std::to_string(++files);
    HostProbe probe{host.cores, base + ".meminfo", base + ".loadavg"};
    // An absent text writes no file, which the service reads as an unreadable file.
    if (host.meminfo) std::ofstream(probe.MeminfoPath) << *host.meminfo;
    if (host.loadavg) std::ofstream(probe.LoadavgPath) << *host.loadavg;
    return ResourcesService(vms, probe);
  }
  // A user's VM in its project; returns its id.
  std::string saveVM(const std::string& project, const Row& row) {
    return save(row, std::string(domain::KindVM), project, std::nullopt);
  }
  // The agent's twin of a VM: no project, the VM as owner.
  void saveTwin(const std::string& ownerID, const Row& row) {
    save(row, std::string(domain::KindComputeVM), std::nullopt, ownerID);
  }
  std::string save(const Row& row, std::string kind, std::optional<std::string> project,
                   std::optional<std::string> owner) {
    // Ids run vm-1, vm-2 and so on across a test, so a twin can name the VM it belongs to.
    store::VMEntity e{.ID = "vm-" + std::to_string(++rows),
                      .Kind = std::move(kind),
                      .SpecName = "vm" + std::to_string(rows),
                      .SpecMemory = row.memoryMb,
                      .SpecCPU = row.cpu,
                      .SpecPercent = row.percent,
                      .SpecLogin = "ubuntu",
                      .SpecPass = "secret",
                      .CreatedAt = now(),
                      .Phase = row.phase,
                      .OwnerID = std::move(owner),
                      .ProjectID = std::move(project)};
    EXPECT_TRUE(vms.Save(ctx, e));
    return e.ID;
  }

  Context ctx = Context::background();
  store::VMRepo vms = store::NewVMRepo(testsupport::TestNode::instance().db());
  testsupport::TempDir dir;
  int files = 0;
  int rows = 0;
};

TEST_F(ResourcesServiceTest, CapacityExamples) {
  constexpr const char* kThousandMb = "MemTotal: 1024000 kB\n";
  struct Case {
    std::string name;
    Host host;
    std::vector<Row> vms;
    domain::AllocatedResources allocated;
    domain::AvailableResources available;
  };
  // In the first case the limits are trunc(8 × 0.8) = 6 cores and 12800 MB. The VMs take 2 × 50% +
  // 2 × 100% = 3 cores and 6144 MB, leaving 3 cores and 6656 MB, at 50% and 48%. With one core the
  // limit is trunc(0.8) = 0, so even an empty host is exceeded, and its CPU percentage stays 0.
  const std::vector<Case> cases = {
      {"8 cores, 16000 MB, a half-share VM and a full one",
       {.cores = 8},
       {{2, 50, 4096, "DONE"}, {2, std::nullopt, 2048}},
       {3, 6144, 1, 2},
       {3, 6656, 50, 48, false}},
      {"1 CPU: the limit is no core at all", {.cores = 1}, {}, {0, 0, 0, 0}, {0, 12800, 0, 0, true}},
      {"5 cores, shares summing to 3.9",
       {.cores = 5},
       {{3, 100, 1024}, {1, 90, 1024}},
       {3, 2048, 0, 2},
       {1, 10752, 75, 16, false}},
      {"5 cores, 3.9 and a further 4-core VM",
       {.cores = 5},
       {{3, 100, 1024}, {1, 90, 1024}, {4, std::nullopt, 0, "DONE"}},
       {7, 2048, 1, 3},
       {0, 10752, 175, 16, true}},
      {"memory at the line, cores free",
       {.cores = 8, .meminfo = kThousandMb},
       {{1, std::nullopt, 800}},
       {1, 800, 0, 1},
       {5, 0, 100.0 / 6, 100, true}},
  };
  // With 5 cores the limit is 4. Shares of 3 + 0.9 truncate to 3, leaving 1 core at 75%. A further
  // 4-core VM makes 7.9, truncated to 7, which leaves max(0, 4 − 7) = 0 at 175%. In the last case
  // 5 of 6 cores are free but all 800 MB are taken, so memory alone marks capacity as exceeded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestNode::instance().resetTables();
    // The same string serves as the VMs' project and as the caller's id.
    for (const auto& row : c.vms) saveVM("alice-id", row);
    auto info = on(c.host).GetResourceInfo(as("alice-id"));
    ASSERT_TRUE(info) << info.error().message();

    EXPECT_EQ(info->SystemResources.TotalCpuCores, c.host.cores);
    const auto& a = info->AllocatedResources;
    EXPECT_EQ(a.AllocatedCpuCores, c.allocated.AllocatedCpuCores);
    EXPECT_EQ(a.AllocatedMemoryMb, c.allocated.AllocatedMemoryMb);
    EXPECT_EQ(a.ActiveVMs, c.allocated.ActiveVMs);
    EXPECT_EQ(a.TotalVMs, c.allocated.TotalVMs);
    const auto& v = info->AvailableResources;
    EXPECT_EQ(v.AvailableCpuCores, c.available.AvailableCpuCores);
    EXPECT_EQ(v.AvailableMemoryMb, c.available.AvailableMemoryMb);
    EXPECT_DOUBLE_EQ(v.CPUUsagePercent, c.available.CPUUsagePercent);
    EXPECT_DOUBLE_EQ(v.MemoryUsagePercent, c.available.MemoryUsagePercent);
    EXPECT_EQ(v.CapacityExceeded, c.available.CapacityExceeded);
    EXPECT_EQ(on(c.host).CheckCapacity(as("alice-id")).has_value(), !c.available.CapacityExceeded);
  }
}

TEST_F(ResourcesServiceTest, TheCheckRefusesOnceNothingIsLeft) {
  const Host fiveCores{.cores = 5};
  saveVM("alice-id", {3, 100, 1024});
  saveVM("alice-id", {1, 90, 1024});
  EXPECT_TRUE(on(fiveCores).CheckCapacity(as("alice-id"))) << "3.9 cores of a limit of 4";
  // The added 4 cores bring the total to 7.9, which truncates to 7, past the limit of 4.
  saveVM("alice-id", {4, std::nullopt, 1024});
  auto refused = on(fiveCores).CheckCapacity(as("alice-id"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), domain::CapacityExceededError));
  EXPECT_EQ(refused.error().message(),
            "Недостаточно ресурсов на хосте. Все доступные ресурсы (80% мощности) уже выделены");

  // The limit is trunc(1 × 0.8) = 0 cores, so nothing is available from the start.
  auto oneCpu = on({.cores = 1}).CheckCapacity(as("bob-id"));
  EXPECT_TRUE(!oneCpu && is(oneCpu.error(), domain::CapacityExceededError)) << "even with no VMs";
}

TEST_F(ResourcesServiceTest, UsersCountTheirOwnVMsAdministratorsCountTwins) {
  const ResourcesService host = on({.cores = 8});
  // Alice holds 7 cores: one VM running with its twin, one not yet handed over, one being deleted.
  const std::string running = saveVM("alice-id", {2, std::nullopt, 1024, "DONE"});
  saveTwin(running, {2, std::nullopt, 1024, "DONE"});
  saveVM("alice-id", {3, std::nullopt, 1024, "CREATED"});
  saveVM("alice-id", {2, std::nullopt, 1024, "PROCESSING"});
  saveVM("bob-id", {1, std::nullopt, 512, "CREATED"});
  // A twin with no owning VM still counts for administrators. Together with the other twin that
  // makes 2 + 1 × 50% = 2.5 cores, truncated to 2, and 1024 + 256 = 1280 MB.
  saveTwin("orphan-owner", {1, 50, 256, "PROCESSING"});

  struct Case {
    Context caller;
    domain::AllocatedResources want;
    bool exceeded;
  };
  // A caller with no VMs counts zero. Administrators, whether with an id or an empty one, count
  // only the twins and stay under the limit.
  const Case cases[] = {
      {as("alice-id"), {7, 3072, 1, 3}, true},
      {as("bob-id"), {1, 512, 0, 1}, false},
      {as("carol-id"), {0, 0, 0, 0}, false},
      {as("admin-id", domain::RoleAdmin), {2, 1280, 1, 2}, false},
      {as("", domain::RoleAdmin), {2, 1280, 1, 2}, false},
  };
  for (const auto& c : cases) {
    auto info = host.GetResourceInfo(c.caller);
    ASSERT_TRUE(info);
    const auto& a = info->AllocatedResources;
    const auto* who = c.caller.value<domain::Principal>();
    EXPECT_EQ(a.AllocatedCpuCores, c.want.AllocatedCpuCores) << who->UserID;
    EXPECT_EQ(a.AllocatedMemoryMb, c.want.AllocatedMemoryMb) << who->UserID;
    EXPECT_EQ(a.ActiveVMs, c.want.ActiveVMs) << who->UserID;
    EXPECT_EQ(a.TotalVMs, c.want.TotalVMs) << who->UserID;
    EXPECT_EQ(host.CheckCapacity(c.caller).has_value(), !c.exceeded) << who->UserID;
  }
}

// Sizes are not bounded where VMs are accepted; a sum past the int64 range must not wrap round
// to a small or negative figure that lets the check pass.
TEST_F(ResourcesServiceTest, HugeVMsSaturateInsteadOfWrapping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Two VMs of the largest size: the core sum, about 1.8e19 as a double, clamps to the int64
  // maximum, and the memory sum saturates there too.
  saveVM("alice-id", {kMax, 100, kMax});
  saveVM("alice-id", {kMax, 100, kMax});
  auto info = on({.cores = 8}).GetResourceInfo(as("alice-id"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->AllocatedResources.AllocatedCpuCores, kMax);
  EXPECT_EQ(info->AllocatedResources.AllocatedMemoryMb, kMax);
  EXPECT_EQ(info->AvailableResources.AvailableCpuCores, 0);
  EXPECT_EQ(info->AvailableResources.AvailableMemoryMb, 0);
  EXPECT_TRUE(info->AvailableResources.CapacityExceeded);
}

// VM sizes are not checked where VMs are accepted: a negative one must not make room.
TEST_F(ResourcesServiceTest, NegativeSizesTakeNothing) {
  saveVM("alice-id", {4, 100, 8000});
  // Negative cores and memory are taken as zero, and so is the negative share of the next VM. Only
  // the first VM's 4 cores and 8000 MB remain.
  saveVM("alice-id", {-100, 100, -100000});
  saveVM("alice-id", {4, -100, 0});
  auto info = on({.cores = 8}).GetResourceInfo(as("alice-id"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->AllocatedResources.AllocatedCpuCores, 4);
  EXPECT_EQ(info->AllocatedResources.AllocatedMemoryMb, 8000);
}

TEST_F(ResourcesServiceTest, HostFilesAndTheirFallbacks) {
  struct Case {
    std::optional<std::string> meminfo, loadavg;
    int64_t memoryMb;
    double load;
  };
  // No file, or no MemTotal line that parses, gives 8192 MB; an unreadable load gives 0. A line
  // with a leading blank does not count. A value too large for int64 is skipped in favour of the
  // next MemTotal line. 1023 kB divides down to 0 MB. Trailing characters, nan, inf and 1e400 all
  // leave the load at 0.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 8192, 0},
      {"", "", 8192, 0},
      {"MemTotal:       16384000 kB\n", "1.005 0.50 0.25 1/123 4567\n", 16000, 1.005},
      {"MemFree: 5 kB\nMemTotal: many kB\nMemTotal:\t2048000 kB\n", "  2.5\t1 1", 2000, 2.5},
      {"MemTotal:\n", "abc 1 1", 8192, 0},
      {"MemTotal: 1023 kB", "0.5x 1 1", 0, 0},
      {" MemTotal: 2048000 kB\n", "nan 1 1", 8192, 0},
      {"MemTotal: 99999999999999999999 kB\nMemTotal: 4096000 kB\n", "inf", 4000, 0},
      {"MemTotal: 2048000", "1e400 1 1", 2000, 0},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh service on 4 cores, and the files must not change the core count.
    auto info = on({.cores = 4, .meminfo = c.meminfo, .loadavg = c.loadavg}).GetResourceInfo(as("alice-id"));
    ASSERT_TRUE(info);
    const std::string trace = c.meminfo.value_or("<none>") + " | " + c.loadavg.value_or("<none>");
    EXPECT_EQ(info->SystemResources.TotalMemoryMb, c.memoryMb) << trace;
    EXPECT_EQ(info->SystemResources.SystemLoad, c.load) << trace;
    EXPECT_EQ(info->SystemResources.TotalCpuCores, 4) << trace;
  }
}

TEST_F(ResourcesServiceTest, TimestampAndMissingPrincipal) {
  const ResourcesService host = on({});
  auto info = host.GetResourceInfo(as("alice-id"));
  ASSERT_TRUE(info);
  // Only the shape of the timestamp is checked: the date, the time and six fractional digits.
  EXPECT_TRUE(std::regex_match(info->Timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})")))
      << info->Timestamp;

  auto none = host.GetResourceInfo(ctx);
  EXPECT_TRUE(!none && is(none.error(), domain::ErrNoPrincipal));
  auto check = host.CheckCapacity(ctx);
  // CheckCapacity wraps the error in its capacity kind, yet the original cause must still be
  // found.
  EXPECT_TRUE(!check && is(check.error(), domain::ErrNoPrincipal));
}

// The CPU count is the process's affinity set, not the machine's CPUs.
TEST(CurrentHostTest, CountsTheCpusThisProcessMayRunOn) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(currentHost().CpuCores, CPU_COUNT(&original));

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const HostProbe pinned = currentHost();
  // The original set is restored before anything is checked, so a failed expectation does not
  // leave later tests pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(pinned.CpuCores, 1);
  EXPECT_EQ(pinned.MeminfoPath, "/proc/meminfo");
  EXPECT_EQ(pinned.LoadavgPath, "/proc/loadavg");
}

}  // namespace
}  // namespace zarn::service
