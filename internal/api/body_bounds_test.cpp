#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/api/validate.h"

namespace zarn::api {
namespace {

std::string copies(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

std::string replacedAll(std::string text, std::string_view mark, std::string_view with) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
  return text;
}

std::string tooLong(std::string_view field, size_t max, size_t got) {
  return "Поле '" + std::string(field) + "' слишком длинное: не более " + std::to_string(max) +
         " байт, получено " + std::to_string(got);
}

std::string outOfRange(std::string_view field, int64_t min, int64_t max, int64_t got) {
  return "Поле '" + std::string(field) + "' вне допустимого диапазона: от " + std::to_string(min) + " до " +
         std::to_string(max) + ", получено " + std::to_string(got);
}

// Every bound on what a user's body carries besides names, through the real router with every
// group mounted. Each row runs for a user of its own against a ready pool of its own, on a host
// whose inventory holds 129 free devices (sd0 … sd128).
class BodyBoundsTest : public AllRoutesTest {
 protected:
  void SetUp() override {
    AllRoutesTest::SetUp();
    std::vector<std::string> inventory;
    for (size_t i = 0; i <= 2 * kMaxDevicesPerRequest; ++i) inventory.push_back(device(deviceID(i)));
    reportInventory(inventory);
  }

  static std::string deviceID(size_t i) { return "sd" + std::to_string(i); }
  // The JSON list of the stable ids sd<first> … sd<first + n - 1>.
  static std::string devices(size_t first, size_t n) {
    std::vector<std::string> ids;
    for (size_t i = first; i < first + n; ++i) ids.push_back(deviceID(i));
    return quotedList(ids);
  }

  // `body` for `token` with %VM and %DISK made through the routes as the caller's own.
  std::string withOwnRows(const std::string& token, const std::string& user, std::string body) {
    if (body.find("%VM") != std::string::npos)
      body = replacedAll(body, "%VM", created(token, "/api/v1/vm", vmBody(user + "-vm")));
    if (body.find("%DISK") != std::string::npos) {
      const std::string poolID = savePool("DONE").ID;
      body = replacedAll(body, "%DISK", created(token, "/api/v1/disk", diskBody(user + "-disk", poolID)));
    }
    return body;
  }
};

// Each bound takes a value at the bound (the route then answers as it does without one: an id
// merely unknown is still not found) and refuses one past it with 400 in the form of the other
// validation errors, before any service call: the message names the member, the bound and what
// was received, never the text, and nothing is written. Lengths are bytes of the decoded text,
// whatever its characters (a NUL or a Cyrillic letter alike).
TEST_F(BodyBoundsTest, EachBoundTakesItsLimitAndRefusesOnePast) {
  struct Case {
    std::string method, target;  // %POOL: a ready pool of the row's own
    std::string body;            // %V: the value; %VM, %DISK: the caller's own
    std::string atLimit, past;   // JSON text of the value
    int takenStatus;
    std::string takenMessage;  // the start of the message when the value at the bound is refused
    std::string refused;
  };
  const std::string vm = "/api/v1/vm", attachment = "/api/v1/attachment", pool = "/api/v1/storage-pool";
  const std::string euro = "€";  // 3 bytes
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  // clang-format off
  const Case cases[] = {
      {"POST", vm, R"({"spec":{"name":"web-1","memoryMb":%V}})", "0", "-1", 200, "",
       outOfRange("spec.memoryMb", 0, kMaxVMMemoryMb, -1)},
      {"POST", vm, R"({"spec":{"name":"web-1","memoryMb":%V}})", "67108864", "67108865", 200, "",
       outOfRange("spec.memoryMb", 0, kMaxVMMemoryMb, 67108865)},
      {"POST", vm, R"({"spec":{"name":"web-1","cpuCores":%V}})", "0", "-1", 200, "",
       outOfRange("spec.cpuCores", 0, kMaxVMCPUCores, -1)},
      {"POST", vm, R"({"spec":{"name":"web-1","cpuCores":%V}})", "4096", "9223372036854775807", 200, "",
       outOfRange("spec.cpuCores", 0, kMaxVMCPUCores, INT64_MAX)},
      {"POST", vm, R"({"spec":{"name":"web-1","cpuPercent":%V}})", "0", "-1", 200, "",
       outOfRange("spec.cpuPercent", 0, kMaxVMCPUPercent, -1)},
      {"POST", vm, R"({"spec":{"name":"web-1","cpuPercent":%V}})", "100", "101", 200, "",
       outOfRange("spec.cpuPercent", 0, kMaxVMCPUPercent, 101)},
      {"POST", vm, R"({"spec":{"name":"web-1","login":%V}})", quoted(copies("ж", 16)),
       quoted(copies("ж", 16) + "x"), 200, "", tooLong("spec.login", kMaxVMLoginBytes, 33)},
      {"POST", vm, R"({"spec":{"name":"web-1","password":%V}})", quoted(copies(euro, 42) + "xy"),
       quoted(copies(euro, 43)), 200, "", tooLong("spec.password", kMaxVMPasswordBytes, 129)},
      {"PUT", vm, R"({"status":{"id":%V}})", quoted(copies("a", 64)), quoted(copies("a", 65)), 404,
       "not found", tooLong("status.id", kMaxIDBytes, 65)},
      {"PUT", vm, R"({"status":{"id":"no-such-vm","phase":%V}})", quoted(copies("P", 32)),
       quoted(copies("P", 33)), 404, "not found", tooLong("status.phase", kMaxPhaseBytes, 33)},
      {"PUT", vm, R"({"status":{"id":"no-such-vm","port":%V}})", "0", "-1", 404, "not found",
       outOfRange("status.port", 0, kMaxPort, -1)},
      {"PUT", vm, R"({"status":{"id":"no-such-vm","port":%V}})", "65535", "65536", 404, "not found",
       outOfRange("status.port", 0, kMaxPort, 65536)},
      {"PUT", vm, R"({"status":{"id":"no-such-vm","updatedAt":%V}})",
       quoted("2025-03-01T10:00:00." + copies("0", 44)), quoted("2025-03-01T10:00:00." + copies("0", 45)),
       404, "not found", tooLong("status.updatedAt", kMaxTimestampBytes, 65)},
      {"POST", "/api/v1/disk", R"({"spec":{"name":"data-1","sizeGb":1,"poolId":%V}})",
       quoted(copies("p", 64)), quoted(copies("p", 65)), 404, "pool: not found",
       tooLong("spec.poolId", kMaxIDBytes, 65)},
      {"POST", attachment, R"({"spec":{"vmId":%V,"diskId":"%DISK"}})", quoted(copies("v", 64)),
       quoted(copies("v", 65)), 404, "not found", tooLong("spec.vmId", kMaxIDBytes, 65)},
      {"POST", attachment, R"({"spec":{"vmId":"%VM","diskId":%V}})", quoted(copies("d", 64)),
       quoted(copies("d", 65)), 404, "not found", tooLong("spec.diskId", kMaxIDBytes, 65)},
      {"POST", attachment, R"({"spec":{"vmId":"%VM","diskId":"%DISK","deviceName":%V}})",
       quoted(copies("ж", 32)), quoted(copies("ж", 32) + "b"), 200, "",
       tooLong("spec.deviceName", kMaxDeviceNameBytes, 65)},
      {"POST", attachment, R"({"spec":{"vmId":"%VM","diskId":"%DISK","deviceName":%V}})",
       quoted(copies("\\u0000", 64)), quoted(copies("\\u0000", 65)), 400, "text parameter holds a NUL byte",
       tooLong("spec.deviceName", kMaxDeviceNameBytes, 65)},
      {"POST", pool, R"({"name":"fast-1","type":%V,"initialPvs":["sd0"]})", quoted(copies("t", 32)),
       quoted(copies("t", 33)), 500, "unsupported pool type", tooLong("type", kMaxPoolTypeBytes, 33)},
      {"POST", pool, R"({"name":"fast-2","initialPvs":%V})", devices(0, 64), devices(0, 65), 201, "",
       "Список 'initialPvs' слишком длинный: не более 64 элементов, получено 65"},
      {"POST", pool, R"({"name":"fast-3","initialPvs":["sd128",%V]})", quoted(copies("s", 256)),
       quoted(copies("s", 257)), 400, "block device ", tooLong("initialPvs[1]", kMaxStableIDBytes, 257)},
      {"POST", "%POOL:extend", R"({"pvs":%V})", devices(64, 64), devices(64, 65), 202, "",
       "Список 'pvs' слишком длинный: не более 64 элементов, получено 65"},
      {"POST", "%POOL:extend", R"({"pvs":["sd128",%V]})", quoted(copies("s", 256)),
       quoted(copies("s", 257)), 404, "block device ", tooLong("pvs[1]", kMaxStableIDBytes, 257)},
      {"POST", "%POOL:reduce", R"({"pvId":%V})", quoted(copies("v", 64)), quoted(copies("v", 65)), 500,
       "cannot remove last PV", tooLong("pvId", kMaxIDBytes, 65)},
  };
  // clang-format on
  int row = 0;
  for (const auto& c : cases) {
    const std::string user = "user" + std::to_string(row++);
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body + " (" + user + ")");
    const std::string token = registerUser(user);
    const std::string target = replacedAll(c.target, "%POOL", pool + "/" + savePool("DONE").ID);
    const std::string body = withOwnRows(token, user, c.body);

    const std::string before = everyRow();
    const Answer refused = as(token, c.method, target, replacedAll(body, "%V", c.past));
    EXPECT_EQ(refused.body, errorBody(400, "Bad Request", c.refused));
    EXPECT_EQ(everyRow(), before) << "a refused body wrote";

    const Answer taken = as(token, c.method, target, replacedAll(body, "%V", c.atLimit));
    EXPECT_EQ(taken.status, c.takenStatus) << taken.body;
    if (!c.takenMessage.empty()) {
      EXPECT_NE(taken.body.find(R"("message":")" + c.takenMessage), std::string::npos) << taken.body;
    }
  }
}

// Twenty attachments with 4 MiB device names once made the compute agent's list outlast its
// timeout, for every user. Long names (64 KiB here, which the decoder of a debug build reads
// quickly) are each refused in a short answer, and the agent's list and every table stay as they
// were.
TEST_F(BodyBoundsTest, LongDeviceNamesNeverReachTheComputeAgentsList) {
  const std::string alice = registerUser("alice");
  const std::string body =
      withOwnRows(alice, "alice", R"({"spec":{"vmId":"%VM","diskId":"%DISK","deviceName":"%V"}})");
  const size_t length = 64 << 10;
  const auto listed = [&] { return agent("GET", "/api/v1/attachment/compute/all").body; };
  const std::string listBefore = listed(), before = everyRow();
  for (int i = 0; i < 20; ++i) {
    const Answer a =
        as(alice, "POST", "/api/v1/attachment", replacedAll(body, "%V", std::string(length, 'x')));
    ASSERT_EQ(a.body, errorBody(400, "Bad Request", tooLong("spec.deviceName", kMaxDeviceNameBytes, length)));
  }
  EXPECT_EQ(everyRow(), before);
  EXPECT_EQ(listed(), listBefore);
}

}  // namespace
}  // namespace zarn::api
