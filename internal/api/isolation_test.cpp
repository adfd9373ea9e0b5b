/*
 * Checks through the shared all-routes fixture that one user's project never leaks into another's.
 * The first test snapshots alice's reads, creates bob's resources on the same pool and expects her
 * reads unchanged. It then expects every attempt on bob's ids to answer exactly as a missing
 * resource, with no row changed, while the administrator still sees bob's resources. The second
 * test sends expired, logged-out and wrong-class credentials to every user and agent route and
 * expects the fixed 401 text for each, again with no row changed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/store/uuid.h"

namespace zarn::api {
namespace {

// Two users and an administrator meet each other's resources and every kind of credential that
// is not theirs.
using IsolationTest = AllRoutesTest;

// One request; body stays empty for routes that take none.
struct Call {
  std::string method, target, body;
};

// What one user reads never changes with another project's resources, and nothing of that
// project can be read, changed or deleted by the user; the administrator sees it all.
TEST_F(IsolationTest, AUserNeverReachesAnotherProjectsResources) {
  // Each string is the credential that as() later sends for that caller.
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), admin = loginAdmin();
  const std::string poolID = savePool("DONE").ID;
  // Alice owns one VM, one disk and one attachment; their ids are the targets below.
  const Owned mine = createAll(alice, "alice", poolID);

  // Mixes listings, aggregate figures and alice's own resources by id, so bob's resources would
  // show through any of them.
  const std::vector<std::string> reads = {
      "/api/v1/vm",         "/api/v1/disk",           "/api/v1/attachment",
      "/api/v1/events",     "/api/v1/resources",      "/api/v1/resources/allocated",
      "/api/v1/auth/me",    "/api/v1/vm/" + mine.vm,  "/api/v1/disk/" + mine.disk,
      "/api/v1/attachment/" + mine.attachment};
  // The moment of the answer aside.
  auto read = [&](const std::string& target) {
    // Static so the pattern compiles once; the whole timestamp member is cut so answers read at
    // different moments compare equal.
    static const std::regex stamp(R"re("timestamp":"[^"]*")re");
    return std::regex_replace(as(alice, "GET", target).body, stamp, "");
  };
  std::vector<std::string> before;
  // Taken before bob has any resource.
  for (const auto& target : reads) before.push_back(read(target));

  const Owned bobs = createAll(bob, "bob", poolID);
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(read(reads[i]), before[i]) << reads[i] << ": another project shows through";
  }

  // Every call names at least one of bob's ids; the two mixed attachments show that owning one
  // side of a pair is not enough.
  const Call refused[] = {
      {"GET", "/api/v1/vm/" + bobs.vm},
      {"DELETE", "/api/v1/vm/" + bobs.vm},
      {"PUT", "/api/v1/vm", R"({"status":{"id":")" + bobs.vm + R"(","phase":"DELETING","port":1}})"},
      {"GET", "/api/v1/disk/" + bobs.disk},
      {"DELETE", "/api/v1/disk/" + bobs.disk},
      {"GET", "/api/v1/attachment/" + bobs.attachment},
      {"DELETE", "/api/v1/attachment/" + bobs.attachment},
      {"POST", "/api/v1/attachment", attachBody(mine.vm, bobs.disk)},
      {"POST", "/api/v1/attachment", attachBody(bobs.vm, mine.disk)},
      {"POST", "/api/v1/attachment", attachBody(bobs.vm, bobs.disk)},
  };
  const std::string stored = everyRow();
  // Without bob's disk in the snapshot, the equality after the refused calls would prove nothing
  // about his rows.
  ASSERT_NE(stored.find("'bob-disk'"), std::string::npos) << "the rows are all read";
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    // A foreign resource gets the same 404 "not found" body as a missing one, so its existence is
    // not revealed.
    EXPECT_EQ(as(alice, c.method, c.target, c.body).body, errorBody(404, "Not Found", "not found"));
  }
  EXPECT_EQ(everyRow(), stored) << "a refused request wrote";

  for (const auto& id : {"/api/v1/vm/" + bobs.vm, "/api/v1/disk/" + bobs.disk,
                         "/api/v1/attachment/" + bobs.attachment}) {
    EXPECT_EQ(as(admin, "GET", id).status, 200) << id;
  }
  const std::pair<std::string, std::string> listings[] = {{"/api/v1/vm", bobs.vm},
                                                          {"/api/v1/disk", bobs.disk},
                                                          {"/api/v1/attachment", bobs.attachment},
                                                          {"/api/v1/events", bobs.vm}};
  for (const auto& [target, id] : listings) {
    // The events listing is checked for bob's VM id.
    EXPECT_NE(as(admin, "GET", target).body.find(id), std::string::npos) << target;
  }
}

// Each credential reaches only its own class of routes, and a token that has expired or was
// logged out reaches none; no refused request writes anything.
TEST_F(IsolationTest, EveryRouteRefusesTheWrongCredential) {
  const std::string alice = registerUser("alice");
  const std::string poolID = savePool("DONE").ID;
  const Owned mine = createAll(alice, "alice", poolID);
  const std::string loggedOut = registerUser("carol");
  // Carol's token is ended by her own logout before any route is tried.
  ASSERT_EQ(as(loggedOut, "POST", "/api/v1/auth/logout").status, 200);
  const std::string expired = registerUser("dave");
  // Backdates dave's sessions a minute straight in the database, so his token expires without
  // waiting.
  ASSERT_TRUE(db->exec(Context::background(), "UPDATE session SET expires_at = ? WHERE user_id = ?",
                       {now() - std::chrono::minutes(1), principalOf(expired).UserID}));

  const std::string pool = "/api/v1/storage-pool/" + poolID;
  // Covers every user route; the physical volume id is freshly generated, so no row matches and
  // only the credential check decides the answer.
  const Call userRoutes[] = {
      {"POST", "/api/v1/vm", vmBody("other")},
      {"GET", "/api/v1/vm"},
      {"PUT", "/api/v1/vm", R"({"status":{"id":")" + mine.vm + R"(","phase":"DELETING"}})"},
      {"GET", "/api/v1/vm/" + mine.vm},
      {"DELETE", "/api/v1/vm/" + mine.vm},
      {"POST", "/api/v1/disk", diskBody("other", poolID)},
      {"GET", "/api/v1/disk"},
      {"GET", "/api/v1/disk/" + mine.disk},
      {"DELETE", "/api/v1/disk/" + mine.disk},
      {"POST", "/api/v1/attachment", attachBody(mine.vm, mine.disk)},
      {"GET", "/api/v1/attachment"},
      {"GET", "/api/v1/attachment/" + mine.attachment},
      {"DELETE", "/api/v1/attachment/" + mine.attachment},
      {"GET", "/api/v1/events"},
      {"GET", "/api/v1/changes"},
      {"GET", "/api/v1/resources"},
      {"GET", "/api/v1/resources/available"},
      {"GET", "/api/v1/resources/allocated"},
      {"GET", "/api/v1/resources/system"},
      {"POST", "/api/v1/storage-pool", createBody("other", {"sdb"})},
      {"GET", "/api/v1/storage-pool"},
      {"GET", pool},
      {"POST", pool + ":extend", R"({"pvs":["sdc"]})"},
      {"POST", pool + ":reduce", R"({"pvs":["sdc"]})"},
      {"DELETE", pool},
      {"GET", pool + "/physical-volume"},
      {"DELETE", pool + "/physical-volume/" + *store::newUUID()},
      {"GET", "/api/v1/block-device"},
      {"GET", "/api/v1/auth/me"},
      {"POST", "/api/v1/auth/logout"},
  };
  // Empty lists are well-formed agent bodies, so a refusal can come only from the credential.
  const Call agentRoutes[] = {
      {"GET", "/api/v1/vm/compute/all"},          {"PUT", "/api/v1/vm/compute/all", "[]"},
      {"GET", "/api/v1/disk/bs/all"},             {"PUT", "/api/v1/disk/bs/all", "[]"},
      {"GET", "/api/v1/attachment/compute/all"},  {"PUT", "/api/v1/attachment/compute/all", "[]"},
      {"GET", "/api/v1/storage-pool/bs/all"},     {"PUT", "/api/v1/storage-pool/bs/all", "[]"},
      {"GET", "/api/v1/physical-volume/bs/all"},  {"PUT", "/api/v1/physical-volume/bs/all", "[]"},
      {"PUT", "/api/v1/block-device/_inventory", "[]"},
  };
  // Sent alone, with no bearer token.
  const HeaderList serviceToken{{"X-Service-Token", "agent-token"}};
  const std::string stored = everyRow();
  for (const auto& c : userRoutes) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(as(expired, c.method, c.target, c.body).body, errorBody(401, "Unauthorized", "invalid token"));
    // An expired and a logged-out token get the same "invalid token" text.
    EXPECT_EQ(as(loggedOut, c.method, c.target, c.body).body, errorBody(401, "Unauthorized", "invalid token"));
    // The agent's token does not stand in for a user: a user route answers "missing bearer token".
    EXPECT_EQ(call(c.method, c.target, c.body, serviceToken).body,
              errorBody(401, "Unauthorized", "missing bearer token"));
  }
  for (const auto& c : agentRoutes) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Alice's valid user token is refused as well as the dead ones.
    for (const auto& token : {alice, expired, loggedOut}) {
      EXPECT_EQ(as(token, c.method, c.target, c.body).body,
                errorBody(401, "Unauthorized", "invalid service token"));
    }
  }
  // No refused call in either loop may change a row.
  EXPECT_EQ(everyRow(), stored) << "a refused request wrote";
}

}  // namespace
}  // namespace zarn::api
