/*
 * Drives the resources routes through the API test fixture, against a host whose meminfo and
 * loadavg files the tests write and whose VMs they save straight into the repository. Answers are
 * compared byte for byte once their single timestamp is masked, covering the full record, the
 * three summaries, the two-decimal rounding of the load and the answers when no caller is known.
 */
#include "internal/api/resources_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "internal/api/api_test_fixture.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {
namespace {

// A host of 10 cores (a limit of 8) and 16000 MB (a limit of 12800) whose files the tests write.
class ResourcesHandlerTest : public ApiTest {
 protected:
  ResourcesHandlerTest() : ApiTest({}, 10) {
    router = withGroups({&endpoints.resources});
    // 16384000 kB / 1024 = 16000 MB, and 80% of that is the 12800 MB limit.
    std::ofstream(host.MeminfoPath) << "MemTotal:       16384000 kB\nMemFree:         1000000 kB\n";
    writeLoad("1.005 0.80 0.60 2/345 6789\n");
  }

  void writeLoad(const std::string& text) { std::ofstream(host.LoadavgPath, std::ios::trunc) << text; }
  // A VM of the session's owner, saved as the VM service would have saved it.
  void saveVM(const std::string& token, int64_t cpu, int64_t memoryMb, std::string phase) {
    // Ids run vm-1, vm-2 and on, and the VM belongs to the token's user.
    store::VMEntity e{.ID = "vm-" + std::to_string(++vmCount),
                      .Kind = "VM",
                      .SpecName = "web",
                      .SpecMemory = memoryMb,
                      .SpecCPU = cpu,
                      .CreatedAt = now(),
                      .Phase = std::move(phase),
                      .ProjectID = principalOf(token).UserID};
    ASSERT_TRUE(repos.vms.Save(Context::background(), e));
  }
  // The body with its one timestamp replaced by T, so the rest compares byte for byte.
  static std::string withoutTimestamp(const std::string& body) {
    static const std::regex timestamp(R"re("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}")re");
    // Exactly one timestamp is expected, so a shape that repeats or drops it fails here.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(body.begin(), body.end(), timestamp), std::sregex_iterator()), 1)
        << body;
    return std::regex_replace(body, timestamp, R"("timestamp":"T")");
  }

  int vmCount = 0;
};

TEST_F(ResourcesHandlerTest, FullRecordAndSummaries) {
  const std::string alice = registerUser("alice");
  saveVM(alice, 3, 0, "DONE");
  // Bob's VM is saved to show that alice's figures count only her own VMs.
  saveVM(registerUser("bob"), 4, 4096, "DONE");

  struct Case {
    std::string path, body;
  };
  // Alice holds 3 of the 8 usable cores, leaving 5 and a usage of 3/8 = 37.5%; 0 MB of 12800 gives
  // 0%. The full record keeps the load as 1.005, while the system summary rounds it to "1.00".
  const std::string full =
      R"({"systemResources":{"totalCpuCores":10,"totalMemoryMb":16000,"systemLoad":1.005},)"
      R"("allocatedResources":{"allocatedCpuCores":3,"allocatedMemoryMb":0,"activeVMs":1,"totalVMs":1},)"
      R"("availableResources":{"availableCpuCores":5,"availableMemoryMb":12800,"cpuUsagePercent":37.5,)"
      R"("memoryUsagePercent":0,"capacityExceeded":false},"timestamp":"T"})"
      "\n";
  const Case cases[] = {
      {"/api/v1/resources", full},
      {"/api/v1/resources/", full},
      {"/api/v1/resources/available",
       R"({"availableCpuCores":5,"availableMemoryMb":12800,"cpuUsagePercent":"37.50","memoryUsagePercent":"0.00",)"
       R"("timestamp":"T"})"
       "\n"},
      {"/api/v1/resources/allocated",
       R"({"activeVMs":1,"allocatedCpuCores":3,"allocatedMemoryMb":0,"timestamp":"T","totalVMs":1})"
       "\n"},
      {"/api/v1/resources/system",
       R"({"systemLoad":"1.00","timestamp":"T","totalCpuCores":10,"totalMemoryMb":16000})"
       "\n"},
  };
  for (const auto& c : cases) {
    auto a = withBearer("GET", c.path, alice);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(withoutTimestamp(a.body), c.body) << c.path;
  }
}

// Two decimals, rounded from the binary value the text reads as.
TEST_F(ResourcesHandlerTest, LoadIsWrittenWithTwoDecimals) {
  const std::string token = registerUser("alice");
  // 1.005 and 2.675 lie just below their halves in binary and round down, 0.005 lies just above
  // and rounds up, exact halves such as 0.125 and 0.375 go to the even digit, and a load read as
  // nan is written 0.00.
  const std::pair<std::string, std::string> cases[] = {
      {"1.005", "1.00"},  {"0.005", "0.01"},   {"0.995", "0.99"}, {"2.675", "2.67"},
      {"0.125", "0.12"},  {"0.375", "0.38"},   {"12.5", "12.50"}, {"0", "0.00"},
      {"1e3", "1000.00"}, {"66.666", "66.67"}, {"nan", "0.00"},
  };
  static const std::regex load(R"re("systemLoad":"([^"]*)")re");
  for (const auto& [text, want] : cases) {
    writeLoad(text + " 0.50 0.25 1/100 4242\n");
    auto a = withBearer("GET", "/api/v1/resources/system", token);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(a.body, m, load)) << a.body;
    EXPECT_EQ(m[1], want) << text;
  }
}

TEST_F(ResourcesHandlerTest, RefusalsWithoutACaller) {
  EXPECT_EQ(call("GET", "/api/v1/resources/available").body,
            errorBody(401, "Unauthorized", "missing bearer token"));

  testsupport::LogCapture log;
  // A router built from the resources group alone has no stage that puts a principal in the
  // context, so each handler fails with a 500.
  Router unauthenticated = NewRouter({}, {&endpoints.resources});
  for (const char* path : {"/api/v1/resources", "/api/v1/resources/available", "/api/v1/resources/allocated",
                           "/api/v1/resources/system"}) {
    auto a = call("GET", path, "", {}, &unauthenticated);
    EXPECT_EQ(a.body, errorBody(500, "Internal Server Error", "no principal in context")) << path;
  }
  // Each of the four refusals is logged as one internal error.
  EXPECT_EQ(log.lines("internal error").size(), 4u) << log.text();
}

}  // namespace
}  // namespace zarn::api
