#include <gtest/gtest.h>

#include <regex>
#include <tuple>

#include "internal/api/auth_handler.h"
#include "internal/api/auth_middleware.h"
#include "internal/api/new_router.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/testsupport/test_node.h"

namespace zarn::api {
namespace {

struct Answer {
  int status;
  std::string body;
};

// The auth endpoints and middleware through the real router, against a real node.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  Answer call(std::string_view method, std::string_view target, std::string body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}, const Router* via = nullptr) {
    Request req(method, target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    req.body() = std::move(body);
    Response res;
    (via ? *via : router).serve(req, res);
    return {res.status(), res.body()};
  }
  Answer withBearer(std::string_view method, std::string_view target, const std::string& token) {
    return call(method, target, "", {{"Authorization", "Bearer " + token}});
  }
  std::string registerUser(const std::string& login, const std::string& password = "secret1") {
    auto a = call("POST", "/api/v1/auth/register",
                  R"({"login":")" + login + R"(","password":")" + password + "\"}");
    EXPECT_EQ(a.status, 200) << a.body;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(a.body, m, std::regex(R"re("token":"([0-9a-f]{64})")re"))) << a.body;
    return m[1];
  }
  static std::string errorBody(int status, const std::string& reason, const std::string& message) {
    return R"({"error":")" + reason + R"(","message":")" + message + R"(","status":)" +
           std::to_string(status) + "}\n";
  }

  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::UserRepo users = store::NewUserRepo(db);
  store::SessionRepo sessions = store::NewSessionRepo(db);
  service::AuthService auth{users, sessions};
  AuthHandler handler{auth};
  Router router = NewRouter(AuthMiddleware("agent-token", auth), {&handler});
};

TEST_F(AuthTest, RegisterMeLogout) {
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
  const Case cases[] = {
      {"/api/v1/auth/register", R"({"login":"taken","password":"secret1"})", 409, "login already taken"},
      {"/api/v1/auth/register", R"({"login":"a,b","password":"secret1"})", 400,
       "login must be 3-32 chars, [A-Za-z0-9_.-]"},
      {"/api/v1/auth/register", R"({"login":"fine","password":"12345"})", 400,
       "password must be 6-128 chars"},
      {"/api/v1/auth/register", R"({"login":"fine","password":")" + std::string(100, 'x') + "\"}", 500,
       "internal error"},
      {"/api/v1/auth/register", "", 400, "invalid json"},
      {"/api/v1/auth/register", R"({"login":5})", 400, "invalid json"},
      {"/api/v1/auth/login", R"({"login":"taken","password":"wrong1"})", 401, "invalid credentials"},
      {"/api/v1/auth/login", R"({"login":"nobody","password":"secret1"})", 401, "invalid credentials"},
  };
  static const std::map<int, std::string> reasons = {
      {400, "Bad Request"}, {401, "Unauthorized"}, {409, "Conflict"}, {500, "Internal Server Error"}};
  for (const auto& c : cases) {
    auto a = call("POST", c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.body, errorBody(c.status, reasons.at(c.status), c.message)) << c.body;
  }
  EXPECT_FALSE(users.FindByLogin(Context::background(), "fine")) << "no account after a refusal";
}

TEST_F(AuthTest, MiddlewareClassesAndRefusals) {
  std::string token = registerUser("bob");
  Router noServiceToken = NewRouter(AuthMiddleware("", auth), {&handler});
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string message;  // of the error body; empty for an answer past authentication
    const Router* via = nullptr;
  };
  const std::string bearer = "Bearer " + token;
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
      {"GET", "/api/v1/vm/compute/all", {{"x-service-token", "agent-token"}}, 404, ""},
      {"GET", "/api/v1/block-device/_inventory", {{"X-Service-Token", "agent-token"}}, 404, ""},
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
    if (!c.message.empty()) {
      EXPECT_EQ(a.body, errorBody(c.status, "Unauthorized", c.message)) << c.path;
    }
  }
}

// A flood of logins must not hold the threads that serve the database requests.
TEST_F(AuthTest, OnlyTheRoutesThatHashAPasswordAreCpuBound) {
  const std::tuple<std::string_view, std::string_view, Blocking> cases[] = {
      {"POST", "/api/v1/auth/register", Blocking::CpuBound},
      {"POST", "/api/v1/auth/login", Blocking::CpuBound},
      {"POST", "/api/v1/auth/logout", Blocking::Yes},
      {"GET", "/api/v1/auth/me", Blocking::Yes},
  };
  for (const auto& [method, path, blocking] : cases) {
    EXPECT_EQ(router.blocking(Request(method, path)), blocking) << method << " " << path;
  }
}

TEST(ExtractBearerTest, SchemeAndTrimming) {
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
