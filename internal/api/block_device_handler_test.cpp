/*
 * Drives the block-device routes through the fixture's router: the agent reports an inventory with
 * its service token, and users read it back with bearer tokens. The first test checks that each
 * report replaces the stored inventory as a unit. The second checks that each route accepts only
 * its own credential and method.
 */
#include "internal/api/block_device_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "internal/api/storage_test_fixture.h"

namespace zarn::api {
namespace {

using BlockDeviceHandlerTest = StorageTest;

// Each report replaces the whole inventory or, when any device fails to store, none of it.
TEST_F(BlockDeviceHandlerTest, InventoryIsReplacedWholeOrNotAtAll) {
  // Alice only reads the listing; the report itself carries the service token set below.
  const std::string alice = registerUser("alice");
  Request req("PUT", "/api/v1/block-device/_inventory");
  req.headers().add("X-Service-Token", "agent-token");
  req.body() =
      R"([{"stableId":"b","displayName":"zeta","sizeBytes":5,"model":"m","serial":"s","state":"free",)"
      R"("lastSeenAt":"2001-01-01T00:00:00.000000"},)"
      R"({"stableId":"a","displayName":"alpha","sizeBytes":7,"model":"m","serial":"s","state":"used",)"
      R"("currentPoolId":"p-1"}])";
  Response res;
  router.serve(req, res);
  EXPECT_EQ(res.status(), 204);
  EXPECT_EQ(res.body(), "");
  EXPECT_FALSE(res.headers().has("Content-Type"));

  auto listed = as(alice, "GET", "/api/v1/block-device");
  ASSERT_EQ(listed.status, 200);
  std::smatch m;
  // The stored time comes from the server's clock, so it is captured here and spliced into the
  // expected body.
  ASSERT_TRUE(std::regex_search(listed.body, m, std::regex(R"re("lastSeenAt":"([^"]+)")re"))) << listed.body;
  const std::string seen = m[1];
  EXPECT_NE(seen, "2001-01-01T00:00:00.000000") << "the time of the report, not the agent's";
  // Devices come back ordered by stableId ("a" before "b"), not in report order, and both carry
  // the same report time.
  EXPECT_EQ(
      listed.body,
      R"([{"stableId":"a","displayName":"alpha","sizeBytes":7,"model":"m","serial":"s","state":"used",)"
      R"("currentPoolId":"p-1","lastSeenAt":")" +
          seen +
          R"("},)"
          R"({"stableId":"b","displayName":"zeta","sizeBytes":5,"model":"m","serial":"s","state":"free",)"
          R"("lastSeenAt":")" +
          seen + "\"}]\n");

  // The second device cannot be stored: the first is not kept either.
  auto refused = agent("PUT", "/api/v1/block-device/_inventory",
                       "[" + device("c") + R"(,{"stableId":"d\u0000","state":"free"}])");
  // The NUL in device "d"'s stable id refuses the whole report, although device "c" alone would be
  // valid.
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(as(alice, "GET", "/api/v1/block-device").body, listed.body);

  // A pool takes a free device without changing what the agent said about it.
  reportInventory({device("sda")});
  createPool(alice, "fast", {"sda"});
  // The agent reported sda as free, and that state survives the pool taking it.
  EXPECT_NE(as(alice, "GET", "/api/v1/block-device").body.find(R"("state":"free")"), std::string::npos);

  // Both an empty array and JSON null clear the inventory; sda is reported first on each pass, so
  // the clearing is observable.
  for (const std::string empty : {"[]", "null"}) {
    reportInventory({device("sda")});
    EXPECT_EQ(agent("PUT", "/api/v1/block-device/_inventory", empty).status, 204) << empty;
    EXPECT_EQ(as(alice, "GET", "/api/v1/block-device").body, "[]\n") << empty;
  }
}

TEST_F(BlockDeviceHandlerTest, RoutesAndCredentials) {
  const std::string alice = registerUser("alice"), admin = loginAdmin();
  reportInventory({device("sda")});
  struct Case {
    std::string method, target, body;
    HeaderList headers;
    int status;
    std::string answer;  // empty: only the status is checked
  };
  // A bearer token cannot report, malformed JSON is refused, the inventory takes no GET, and the
  // service token alone cannot list; the trailing slash and an admin token both list.
  const Case cases[] = {
      {"PUT",
       "/api/v1/block-device/_inventory",
       "[]",
       {{"Authorization", "Bearer " + alice}},
       401,
       errorBody(401, "Unauthorized", "invalid service token")},
      {"PUT",
       "/api/v1/block-device/_inventory",
       "[",
       {{"X-Service-Token", "agent-token"}},
       400,
       errorBody(400, "Bad Request", "invalid json")},
      {"GET", "/api/v1/block-device/_inventory", "", {{"X-Service-Token", "agent-token"}}, 405, ""},
      {"GET",
       "/api/v1/block-device",
       "",
       {{"X-Service-Token", "agent-token"}},
       401,
       errorBody(401, "Unauthorized", "missing bearer token")},
      {"GET", "/api/v1/block-device", "", {{"Authorization", "Bearer " + alice}}, 200, ""},
      {"GET", "/api/v1/block-device/", "", {{"Authorization", "Bearer " + admin}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto a = call(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(a.body, c.answer);
    }
    // Every successful listing must include the sda reported at the start.
    if (c.status == 200) {
      EXPECT_NE(a.body.find(R"("stableId":"sda")"), std::string::npos) << a.body;
    }
  }
}

}  // namespace
}  // namespace zarn::api
