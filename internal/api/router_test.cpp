#include "internal/api/router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/new_router.h"

namespace zarn::api {
namespace {

// Answers with the route's name and its path parameters, so a case can tell which route ran.
Handler named(std::string name) {
  return [name](Request& req, Response& res) {
    std::string body = name;
    for (const char* param : {"id", "pvId"}) {
      if (!req.pathParam(param).empty())
        body += " " + std::string(param) + "=" + std::string(req.pathParam(param));
    }
    res.write(body);
  };
}

struct VMRoutes : Mounter {
  void Mount(Router& router) override {
    Router r = router.route("/api/v1/vm");
    r.post("/", named("vm.create"));
    r.get("/", named("vm.list"));
    r.put("/", named("vm.update"));
    r.get("/{id}", named("vm.get"));
    r.del("/{id}", named("vm.delete"));
    r.get("/compute/all", named("vm.listCompute"));
    r.put("/compute/all", named("vm.updateCompute"));
  }
};

struct PoolRoutes : Mounter {
  void Mount(Router& router) override {
    Router r = router.route("/api/v1/storage-pool");
    r.get("/{id}", named("pool.get"));
    r.del("/{id}", named("pool.delete"));
    r.post("/{id}:extend", named("pool.extend"));
    r.post("/{id}:reduce", named("pool.reduce"));
    r.get("/{id}/physical-volume", named("pool.listPVs"));
    r.del("/{id}/physical-volume/{pvId}", named("pool.deletePV"));
    r.get("/bs/all", named("pool.listForSync"));
  }
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router_(NewRouter(nullptr, {&vm_, &pools_})) {}

  struct Answer {
    int status;
    std::string body;
    std::vector<std::string> allow;
  };

  Answer serve(std::string_view method, std::string_view target) {
    Request req(method, target);
    Response res;
    router_.serve(req, res);
    const auto allow = res.headers().values("Allow");
    return {res.status(), res.body(), {allow.begin(), allow.end()}};
  }

  VMRoutes vm_;
  PoolRoutes pools_;
  Router router_;
};

TEST_F(RouterTest, RoutesByMethodAndPath) {
  struct Case {
    std::string_view method, target, body;
  };
  const Case cases[] = {
      {"GET", "/healthz", "ok"},
      {"POST", "/api/v1/vm", "vm.create"},
      {"GET", "/api/v1/vm/", "vm.list"},
      {"PUT", "/api/v1/vm", "vm.update"},
      {"GET", "/api/v1/vm/abc", "vm.get id=abc"},
      {"DELETE", "/api/v1/vm/abc", "vm.delete id=abc"},
      // A literal segment wins over a parameter, but a parameter still takes what the literal
      // branch cannot finish.
      {"GET", "/api/v1/vm/compute/all", "vm.listCompute"},
      {"GET", "/api/v1/vm/compute", "vm.get id=compute"},
      {"POST", "/api/v1/storage-pool/p1:extend", "pool.extend id=p1"},
      {"POST", "/api/v1/storage-pool/p1:reduce", "pool.reduce id=p1"},
      {"GET", "/api/v1/storage-pool/p1:extend", "pool.get id=p1:extend"},
      {"GET", "/api/v1/storage-pool/bs/all", "pool.listForSync"},
      {"GET", "/api/v1/storage-pool/p1/physical-volume", "pool.listPVs id=p1"},
      {"DELETE", "/api/v1/storage-pool/p1/physical-volume/pv9", "pool.deletePV id=p1 pvId=pv9"},
      // Escapes are resolved, unless resolving them would change the path's segments.
      {"GET", "/api/v1/vm/a%20b", "vm.get id=a b"},
      {"GET", "/api/v1/vm/a%2Fb", "vm.get id=a%2Fb"},
      {"GET", "/api/v1/vm/abc?x=1", "vm.get id=abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const Answer got = serve(c.method, c.target);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST_F(RouterTest, UnmatchedPathsAre404InPlainText) {
  for (const char* target : {"/", "/api/v1", "/api/v1/vmx", "/api/v1/vm/abc/", "/healthz/", "/api/v1/vm/a/b",
                             "/api/v1/storage-pool", "/api/v1/unknown"}) {
    SCOPED_TRACE(target);
    Request req("GET", target);
    Response res;
    router_.serve(req, res);
    EXPECT_EQ(res.status(), 404);
    EXPECT_EQ(res.body(), "404 page not found\n");
    EXPECT_EQ(res.headers().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(RouterTest, OtherMethodsOfARouteAre405WithAllowAndNoBody) {
  using Allow = std::vector<std::string>;
  struct Case {
    std::string_view method, target;
    Allow allow;
  };
  const Case cases[] = {
      {"HEAD", "/healthz", {"GET"}},
      {"POST", "/healthz", {"GET"}},
      {"DELETE", "/api/v1/vm", {"GET", "POST", "PUT"}},
      {"OPTIONS", "/api/v1/vm/", {"GET", "POST", "PUT"}},
      {"DELETE", "/api/v1/vm/compute/all", {"GET", "PUT"}},
      {"POST", "/api/v1/storage-pool/p1:shrink", {"GET", "DELETE"}},
      {"HEAD", "/api/v1/storage-pool/p1/physical-volume", {"GET"}},
      // A method the router does not know is refused before any route is looked at.
      {"BREW", "/healthz", {}},
      {"BREW", "/nowhere", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const Answer got = serve(c.method, c.target);
    EXPECT_EQ(got.status, 405);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.allow, c.allow);
  }
}

// The listing is what the API's description is held against: every route exactly as it is served.
TEST_F(RouterTest, ListsEveryRouteWithItsFullPattern) {
  const std::vector<RouteEntry> want = {
      {"GET", "/api/v1/storage-pool/bs/all"},
      {"DELETE", "/api/v1/storage-pool/{id}"},
      {"GET", "/api/v1/storage-pool/{id}"},
      {"GET", "/api/v1/storage-pool/{id}/physical-volume"},
      {"DELETE", "/api/v1/storage-pool/{id}/physical-volume/{pvId}"},
      {"POST", "/api/v1/storage-pool/{id}:extend"},
      {"POST", "/api/v1/storage-pool/{id}:reduce"},
      {"GET", "/api/v1/vm"},
      {"POST", "/api/v1/vm"},
      {"PUT", "/api/v1/vm"},
      {"GET", "/api/v1/vm/"},
      {"POST", "/api/v1/vm/"},
      {"PUT", "/api/v1/vm/"},
      {"GET", "/api/v1/vm/compute/all"},
      {"PUT", "/api/v1/vm/compute/all"},
      {"DELETE", "/api/v1/vm/{id}"},
      {"GET", "/api/v1/vm/{id}"},
      {"GET", "/healthz"},
  };
  EXPECT_EQ(router_.routes(), want);
}

TEST(RouterRegistrationTest, BlockingIsPerRouteAndMethod) {
  Router router;
  router.get(
      "/fast", [](Request&, Response&) {}, Blocking::No);
  router.post("/fast", [](Request&, Response&) {});
  router.route("/auth").post(
      "/login", [](Request&, Response&) {}, Blocking::CpuBound);
  Request fastGet("GET", "/fast"), fastPost("POST", "/fast"), login("POST", "/auth/login"),
      loginGet("GET", "/auth/login"), missing("GET", "/nowhere");
  EXPECT_EQ(router.blocking(fastGet), Blocking::No);
  EXPECT_EQ(router.blocking(fastPost), Blocking::Yes);
  EXPECT_EQ(router.blocking(login), Blocking::CpuBound);
  EXPECT_EQ(router.blocking(loginGet), Blocking::Yes);
  EXPECT_EQ(router.blocking(missing), Blocking::Yes);
}

// The server looks the route up first to choose a thread; serving then uses what it found.
TEST(RouterRegistrationTest, ARouteLookedUpBeforeServingIsServedWithItsParameters) {
  Router router;
  router.get("/vm/{id}", [](Request& req, Response& res) { res.write(std::string(req.pathParam("id"))); });
  Request req("GET", "/vm/42"), other("POST", "/vm/42");
  ASSERT_EQ(router.blocking(req), Blocking::Yes);
  Response res, refused;
  router.serve(req, res);
  EXPECT_EQ(res.body(), "42");
  router.blocking(other);
  router.serve(other, refused);
  EXPECT_EQ(refused.status(), 405);
}

TEST(RouterRegistrationTest, MisuseAbortsAtStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto repeated = [] {
    Router router;
    router.get("/a", [](Request&, Response&) {});
    router.get("/a", [](Request&, Response&) {});
  };
  auto middlewareAfterRoute = [] {
    Router router;
    router.get("/a", [](Request&, Response&) {});
    router.use([](Handler next) { return next; });
  };
  EXPECT_DEATH(repeated(), "repeated route");
  EXPECT_DEATH(middlewareAfterRoute(), "middleware added after the first route");
  EXPECT_DEATH(Router().get("/{", [](Request&, Response&) {}), "bad or repeated route");
}

}  // namespace
}  // namespace zarn::api
