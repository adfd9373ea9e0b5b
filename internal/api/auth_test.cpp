/*
 * Drives the auth endpoints and middleware end to end through the fixture's call, withBearer and
 * registerUser helpers, comparing statuses and exact error bodies from errorBody. The cases cover
 * the session lifecycle, the mapping of refusals, path classification and its credentials, logging
 * of internal errors, racing registrations and the blocking class of each route. ExtractBearerTest
 * checks the header parser alone, on bare Requests with no fixture.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <tuple>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {
namespace {

// The auth endpoints and middleware through the real router, against a real node. Every group is
// mounted, since each route declares the credential it asks for.
using AuthTest = AllRoutesTest;

TEST_F(AuthTest, RegisterMeLogout) {
  // Registered as " alice " but reported as "alice", so the login is trimmed before it is stored.
  std::string token = registerUser(" alice ");
  auto me = withBearer("GET", "/api/v1/auth/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_TRUE(std::regex_match(
      me.body,
      std::regex(
          R"re(\{"id":"[0-9a-f-]{36}","login":"alice","role":"user","createdAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}"\}\n)re")))
      << me.body;

  auto login = call("POST", "/api/v1/auth/login", R"({"LOGIN":"alice","Password":"secret1"})");
  ASSERT_EQ(login.status, 200) << "member names match without regard to case";
  EXPECT_NE(login.body.find(R"("user":{"id":)"), std::string::npos);

  auto out = withBearer("POST", "/api/v1/auth/logout", token);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\"status\":\"ok\"}\n");
  // After logout the same token is refused by Authenticate ("invalid token"), not by the header
  // check.
  EXPECT_EQ(withBearer("GET", "/api/v1/auth/me", token).body,
            errorBody(401, "Unauthorized", "invalid token"));
}

TEST_F(AuthTest, RegisterAndLoginRefusals) {
  registerUser("taken");
  struct Case {
    std::string path, body;
    int status;
    std::string message;
  };
  // A 100-byte password passes the 6-128 length rule but exceeds bcrypt's 72 bytes, so it reaches
  // mapAuthError's 500 fallback. Six NUL characters also pass the length rule and are refused by
  // the NUL check. On login, a NUL inside the login reads as plain invalid credentials (401), not
  // a format error.
  const Case cases[] = {
      {"/api/v1/auth/register", R"({"login":"taken","password":"secret1"})", 409, "login already taken"},
      {"/api/v1/auth/register", R"({"login":"a,b","password":"secret1"})", 400,
       "login must be 3-32 chars, [A-Za-z0-9_.-]"},
      {"/api/v1/auth/register", R"({"login":"fine","password":"12345"})", 400,
       "password must be 6-128 chars"},
      {"/api/v1/auth/register", R"({"login":"fine","password":")" + std::string(100, 'x') + "\"}", 500,
       "internal error"},
      {"/api/v1/auth/register", R"({"login":"fine","password":"\u0000\u0000\u0000\u0000\u0000\u0000"})", 400,
       "password must not contain NUL bytes"},
      {"/api/v1/auth/register", "", 400, "invalid json"},
      {"/api/v1/auth/register", R"({"login":5})", 400, "invalid json"},
      {"/api/v1/auth/login", R"({"login":"taken","password":"wrong1"})", 401, "invalid credentials"},
      {"/api/v1/auth/login", R"({"login":"nobody","password":"secret1"})", 401, "invalid credentials"},
      {"/api/v1/auth/login", R"({"login":"taken\u0000x","password":"secret1"})", 401, "invalid credentials"},
  };
  static const std::map<int, std::string> reasons = {
      {400, "Bad Request"}, {401, "Unauthorized"}, {409, "Conflict"}, {500, "Internal Server Error"}};
  for (const auto& c : cases) {
    auto a = call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, errorBody(c.status, reasons.at(c.status), c.message)) << c.body;
  }
  // None of the "fine" cases, including the 500, leaves a stored account behind.
  EXPECT_FALSE(repos.users.FindByLogin(Context::background(), "fine")) << "no account after a refusal";
}

TEST_F(AuthTest, MiddlewareClassesAndRefusals) {
  std::string token = registerUser("bob");
  // The same endpoints, routed with an empty service token.
  Router noServiceToken = app::NewAPIRouter(endpoints, "");
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;  // of the error body; empty for an answer past authentication
    const Router* via = nullptr;
  };
  const std::string bearer = "Bearer " + token;
  // Each case checks one rule. The anonymous check comes first, so /healthz with a bad bearer
  // still gets 200. Authentication runs before routing, so an unknown /api/v1 path gives 401
  // without a bearer and 404 with one. The service token must match exactly: changed case, one
  // extra character or one missing character is refused, while the header name is matched without
  // regard to case. The inventory path answers 405 to GET because only PUT is mounted.
  // /api/v1/block-device itself is not an agent path and asks for a bearer.
  const Case cases[] = {
      {"GET", "/healthz", {{"Authorization", "Bearer nonsense"}}, 200, ""},
      {"GET", "/api/v1", {}, 404, ""},
      {"GET", "/", {}, 404, ""},
      {"GET", "/api/v1/unknown", {}, 401, "missing bearer token"},
      {"GET", "/api/v1/unknown", {{"Authorization", bearer}}, 404, ""},
      {"GET", "/api/v1/auth/me", {{"Authorization", "bearer " + token}}, 401, "missing bearer token"},
      {"GET", "/api/v1/auth/me", {{"Authorization", "Bearer    "}}, 401, "missing bearer token"},
      {"GET", "/api/v1/auth/me", {{"Authorization", "Bearer   " + token + "  "}}, 200, ""},
      {"GET", "/api/v1/auth/me", {{"Authorization", "Bearer " + std::string(64, 'f')}}, 401, "invalid token"},
      {"POST", "/api/v1/auth/logout", {}, 401, "missing bearer token"},
      {"POST", "/api/v1/auth/login/", {}, 401, "missing bearer token"},
      {"GET", "/api/v1/vm/compute/all", {{"Authorization", bearer}}, 401, "invalid service token"},
      {"GET", "/api/v1/vm/compute/all", {{"X-Service-Token", "agent-tokeN"}}, 401, "invalid service token"},
      {"GET", "/api/v1/vm/compute/all", {{"X-Service-Token", "agent-token2"}}, 401, "invalid service token"},
      {"GET", "/api/v1/vm/compute/all", {{"X-Service-Token", "agent-toke"}}, 401, "invalid service token"},
      {"GET", "/api/v1/vm/compute/all", {{"x-service-token", "agent-token"}}, 200, ""},
      {"GET", "/api/v1/vm/compute/none", {{"X-Service-Token", "agent-token"}}, 404, ""},
      {"GET", "/api/v1/vm/compute/none", {}, 401, "invalid service token"},
      {"GET", "/api/v1/block-device/_inventory", {{"X-Service-Token", "agent-token"}}, 405, ""},
      {"GET", "/api/v1/block-device", {{"X-Service-Token", "agent-token"}}, 401, "missing bearer token"},
      {"GET",
       "/api/v1/vm/compute/all",
       {{"X-Service-Token", ""}},
       401,
       "invalid service token",
       &noServiceToken},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, c.path, "", c.headers, c.via);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    // Cases that pass authentication have an empty message, so only their status is checked.
    if (!c.message.empty()) {
      EXPECT_EQ(a.body, errorBody(c.status, "Unauthorized", c.message)) << c.path;
    }
  }
}

TEST_F(AuthTest, EveryInternalErrorIsLoggedWithItsCause) {
  testsupport::LogCapture log;
  auto a = call("POST", "/api/v1/auth/register",
                R"({"login":"long","password":")" + std::string(100, 'x') + "\"}");
  EXPECT_EQ(a.status, 500);
  auto lines = log.lines("internal error");
  // Exactly one error line for the 500, holding the bcrypt cause but none of the password bytes.
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos);
  EXPECT_NE(lines[0].find("err=\"bcrypt: password length exceeds 72 bytes\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find(std::string(100, 'x')), std::string::npos) << "no password in the line";
}

TEST_F(AuthTest, EveryAgentRouteTakesOnlyTheServiceToken) {
  const std::string token = registerUser("carol");
  const std::pair<const char*, int> agentPaths[] = {
      {"/api/v1/vm/compute/all", 200},         {"/api/v1/disk/bs/all", 200},
      {"/api/v1/storage-pool/bs/all", 200},    {"/api/v1/physical-volume/bs/all", 200},
      {"/api/v1/attachment/compute/all", 200}, {"/api/v1/block-device/_inventory", 405}};
  // Each agent path accepts the service token (the inventory path with 405 for GET) and refuses a
  // valid user bearer as an invalid service token.
  for (const auto& [path, status] : agentPaths) {
    EXPECT_EQ(call("GET", path, "", {{"X-Service-Token", "agent-token"}}).status, status) << path;
    auto user = call("GET", path, "", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(user.body, errorBody(401, "Unauthorized", "invalid service token")) << path;
  }
}

// The lookup and the insert of a registration are separate statements: every loser of a race
// for one login must read like a sequential duplicate.
TEST_F(AuthTest, ParallelRegistrationsOfOneLoginGiveOneAccountAndConflicts) {
  // Sixteen threads post the same login at once, and every answer must be either the single 200 or
  // the plain 409 body.
  constexpr int kClients = 16;
  std::vector<Answer> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      answers[i] = call("POST", "/api/v1/auth/register", R"({"login":"racer","password":"secret1"})");
    });
  }
  for (auto& t : clients) t.join();
  int created = 0;
  for (const auto& a : answers) {
    if (a.status == 200) {
      ++created;
      continue;
    }
    EXPECT_EQ(a.body, errorBody(409, "Conflict", "login already taken"));
  }
  EXPECT_EQ(created, 1);
  // Counts rows in app_user directly, so a duplicate insert shows up even if every answer looked
  // right.
  auto rows = db->query(Context::background(), "SELECT id FROM app_user WHERE login = 'racer'");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows.size(), 1u);
}

// A flood of logins must not hold the threads that serve the database requests.
TEST_F(AuthTest, OnlyTheRoutesThatHashAPasswordAreCpuBound) {
  // Routes without an explicit class are expected to report Blocking::Yes.
  const std::tuple<std::string_view, std::string_view, Blocking> cases[] = {
      {"POST", "/api/v1/auth/register", Blocking::CpuBound},
      {"POST", "/api/v1/auth/login", Blocking::CpuBound},
      {"POST", "/api/v1/auth/logout", Blocking::Yes},
      {"GET", "/api/v1/auth/me", Blocking::Yes},
  };
  for (const auto& [method, path, blocking] : cases) {
    Request req(method, path);
    EXPECT_EQ(router.blocking(req), blocking) << method << " " << path;
  }
}

TEST(ExtractBearerTest, SchemeAndTrimming) {
  // Trimming removes tabs as well as spaces, and only the exact "Bearer " scheme is accepted. A
  // missing header (the empty case adds none) gives "".
  const std::pair<std::string, std::string> cases[] = {
      {"Bearer abc", "abc"}, {"Bearer \t abc \t", "abc"}, {"bearer abc", ""},
      {"Bearer", ""},        {"Basic abc", ""},           {"", ""},
  };
  for (const auto& [header, want] : cases) {
    Request req("GET", "/api/v1/auth/me");
    if (!header.empty()) req.headers().add("Authorization", header);
    EXPECT_EQ(extractBearer(req), want) << header;
  }
}

}  // namespace
}  // namespace zarn::api
