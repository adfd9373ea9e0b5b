#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/auth_handler.h"
#include "internal/api/auth_middleware.h"
#include "internal/api/new_router.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/service/project_service.h"
#include "internal/testsupport/test_node.h"

namespace zarn::api {

struct Answer {
  int status;
  std::string body;
  Headers headers{};
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Endpoint groups through the real router and middleware against the test node. Accounts are
// real, so bearer tokens come from registration and login. A fixture builds `router` from the
// groups it tests, the account group among them.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  Answer call(std::string_view method, std::string_view target, std::string body = "",
              HeaderList headers = {}, const Router* via = nullptr) {
    Request req(method, target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    req.body() = std::move(body);
    Response res;
    (via ? *via : router).serve(req, res);
    return {res.status(), res.body(), res.headers()};
  }
  Answer withBearer(std::string_view method, std::string_view target, const std::string& token) {
    return call(method, target, "", {{"Authorization", "Bearer " + token}});
  }
  // Registers a user and returns its session token.
  std::string registerUser(const std::string& login, const std::string& password = "secret1") {
    return sessionToken(call("POST", "/api/v1/auth/register", credentials(login, password)));
  }
  // A session of the administrator, created first if need be.
  std::string loginAdmin() {
    EXPECT_TRUE(auth.EnsureAdmin(Context::background(), "root", "secret1"));
    return sessionToken(call("POST", "/api/v1/auth/login", credentials("root", "secret1")));
  }
  // The caller behind a session token, as the middleware attaches it.
  domain::Principal principalOf(const std::string& token) {
    auto principal = auth.Validate(Context::background(), token);
    EXPECT_TRUE(principal) << token;
    return principal ? *principal : domain::Principal{};
  }
  static std::string errorBody(int status, const std::string& reason, const std::string& message) {
    return R"({"error":")" + reason + R"(","message":")" + message + R"(","status":)" +
           std::to_string(status) + "}\n";
  }

  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::UserRepo users = store::NewUserRepo(db);
  store::SessionRepo sessions = store::NewSessionRepo(db);
  service::AuthService auth{users, sessions};
  store::ProjectRepo projectRepo{db};
  service::ProjectService projects{projectRepo};
  AuthHandler authHandler{auth};
  Router router;

 private:
  static std::string credentials(const std::string& login, const std::string& password) {
    return R"({"login":")" + login + R"(","password":")" + password + "\"}";
  }
  static std::string sessionToken(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(a.body, m, std::regex(R"re("token":"([0-9a-f]{64})")re"))) << a.body;
    return m[1];
  }
};

}  // namespace zarn::api
