/*
 * Tests the router as NewRouter builds it from two mounters that register VM and storage-pool
 * routes, each handler answering with its route name so a case can see which route ran. The
 * fixture serves synthetic requests and reads back status, body and Allow headers. The cases cover
 * literal-before-parameter backtracking, ":suffix" parameters, escaped segments, 404 and 405
 * answers, the route listing's order, the credential recorded for matched and unmatched paths, the
 * per-route Blocking value, and the start-up mistakes that abort the process.
 */
#include "internal/api/router.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "internal/api/new_router.h"

namespace zarn::api {
namespace {

// Answers with the route's name and its path parameters, so a case can tell which route ran.
Handler named(std::string name) {
  // The name is captured by value, so the handler outlives the argument. Only non-empty parameters
  // are appended, in the fixed order id then pvId; for
  // "/api/v1/storage-pool/p1/physical-volume/pv9" the body is "pool.deletePV id=p1 pvId=pv9".
  return [name](Request& req, Response& res) {
    std::string body = name;
    for (const char* param : {"id", "pvId"}) {
      if (!req.pathParam(param).empty())
        body += " " + std::string(param) + "=" + std::string(req.pathParam(param));
    }
    res.write(body);
  };
}

// The three "/" routes each become two routes, the bare prefix and the prefix with "/". The
// "compute" sub-router puts a literal segment beside "{id}" and declares ServiceToken for
// unmatched paths under "/api/v1/vm/compute/".
struct VMRoutes : Mounter {
  void Mount(Router& router) override {
    Router r = router.route("/api/v1/vm", Credential::Bearer);
    r.post("/", named("vm.create"));
    r.get("/", named("vm.list"));
    r.put("/", named("vm.update"));
    r.get("/{id}", named("vm.get"));
    r.del("/{id}", named("vm.delete"));
    Router agent = r.route("/compute", Credential::ServiceToken);
    agent.get("/all", named("vm.listCompute"));
    agent.put("/all", named("vm.updateCompute"));
  }
};

// Both ":extend" and ":reduce" sit beside a plain "{id}" in one segment, so the suffix decides
// between them and "{id}" takes any other suffix.
struct PoolRoutes : Mounter {
  void Mount(Router& router) override {
    Router r = router.route("/api/v1/storage-pool", Credential::Bearer);
    r.get("/{id}", named("pool.get"));
    r.del("/{id}", named("pool.delete"));
    r.post("/{id}:extend", named("pool.extend"));
    r.post("/{id}:reduce", named("pool.reduce"));
    r.get("/{id}/physical-volume", named("pool.listPVs"));
    r.del("/{id}/physical-volume/{pvId}", named("pool.deletePV"));
    // The sub-router is a temporary, but its route stays because every sub-router shares the one
    // table.
    r.route("/bs", Credential::ServiceToken).get("/all", named("pool.listForSync"));
    // The agents' inventory: a service route among a group's user routes, on no prefix of its own.
    router.route("/api/v1/block-device", Credential::Bearer)
        .put("/_inventory", named("device.inventory"), {.credential = Credential::ServiceToken});
  }
};

class RouterTest : public ::testing::Test {
 protected:
  // vm_ and pools_ are declared before router_, so both are constructed before its initializer
  // takes their addresses.
  RouterTest() : router_(NewRouter(nullptr, {&vm_, &pools_})) {}

  struct Answer {
    int status;
    std::string body;
    std::vector<std::string> allow;
  };

  // Allow values are copied in header order, which the 405 cases compare against kRouteMethods
  // order.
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
  // "/api/v1/vm/" reaches vm.list through the trailing-slash copy of the "/" route. "%2F" stays
  // escaped because decoding it would split one segment into two, and the query string plays no
  // part in routing.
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
  // A literal must match a whole segment ("/api/v1/vmx"), a trailing "/" after a parameter finds
  // nothing, and "/api/v1/storage-pool" has no "/" route in PoolRoutes.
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
  // Allow follows kRouteMethods order, not registration order: VMRoutes registers POST, GET, PUT,
  // yet Allow lists GET, POST, PUT. "p1:shrink" matches only "{id}", so its methods are GET and
  // DELETE. An unknown method gets an empty Allow because dispatch passes 0.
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
  constexpr auto bearer = Credential::Bearer, service = Credential::ServiceToken;
  // Patterns compare bytewise: "{" sorts after lowercase letters, so "compute/all" precedes
  // "{id}", and "/" sorts before ":", so "{id}/physical-volume" precedes "{id}:extend". Methods
  // compare by name, so DELETE comes before GET, the reverse of kRouteMethods.
  const std::vector<RouteEntry> want = {
      {"PUT", "/api/v1/block-device/_inventory", service},
      {"GET", "/api/v1/storage-pool/bs/all", service},
      {"DELETE", "/api/v1/storage-pool/{id}", bearer},
      {"GET", "/api/v1/storage-pool/{id}", bearer},
      {"GET", "/api/v1/storage-pool/{id}/physical-volume", bearer},
      {"DELETE", "/api/v1/storage-pool/{id}/physical-volume/{pvId}", bearer},
      {"POST", "/api/v1/storage-pool/{id}:extend", bearer},
      {"POST", "/api/v1/storage-pool/{id}:reduce", bearer},
      {"GET", "/api/v1/vm", bearer},
      {"POST", "/api/v1/vm", bearer},
      {"PUT", "/api/v1/vm", bearer},
      {"GET", "/api/v1/vm/", bearer},
      {"POST", "/api/v1/vm/", bearer},
      {"PUT", "/api/v1/vm/", bearer},
      {"GET", "/api/v1/vm/compute/all", service},
      {"PUT", "/api/v1/vm/compute/all", service},
      {"DELETE", "/api/v1/vm/{id}", bearer},
      {"GET", "/api/v1/vm/{id}", bearer},
      {"GET", "/healthz", Credential::None},
  };
  EXPECT_EQ(router_.routes(), want);
}

// Authentication reads what the router recorded: the matched route's credential, that of the
// path's routes for a method they do not take, else that of the deepest prefix declared over the
// path as decoded, and nothing outside them.
TEST_F(RouterTest, RecordsTheCredentialThePathAsksFor) {
  constexpr auto none = Credential::None, bearer = Credential::Bearer, service = Credential::ServiceToken;
  // "/api/v1/vm/compute" matches "{id}" and takes Bearer, while "/compute/" matches nothing and
  // falls under the ServiceToken prefix. GET on "_inventory" takes that route's ServiceToken
  // although only PUT is registered, and "_inventory/x" falls back to the Bearer prefix. "/api/v1"
  // asks for None because a prefix covers only paths under it plus "/".
  const std::tuple<std::string_view, std::string_view, Credential> cases[] = {
      {"GET", "/api/v1/vm", bearer},
      {"GET", "/api/v1/vm/compute/all", service},
      {"POST", "/api/v1/vm/compute/all", service},
      {"BREW", "/api/v1/vm/compute/all", service},
      {"GET", "/api/v1/vm/compute/all/", service},
      {"GET", "/api/v1/vm/compute/", service},
      {"GET", "/api/v1/vm/compute", bearer},
      {"POST", "/api/v1/vm/compute", bearer},
      {"GET", "/api/v1/vm/%63ompute/all", service},
      {"GET", "/api/v1/vm/a/b", bearer},
      {"GET", "/api/v1/storage-pool/bs/all", service},
      {"GET", "/api/v1/storage-pool/bs/nothing", service},
      {"GET", "/api/v1/storage-pool/bs/physical-volume", bearer},
      {"PUT", "/api/v1/block-device/_inventory", service},
      {"GET", "/api/v1/block-device/_inventory", service},
      {"PUT", "/api/v1/block-device/_inventory/x", bearer},
      {"GET", "/api/v1/unknown", bearer},
      {"GET", "/api/v1/", bearer},
      {"GET", "/api/v1", none},
      {"GET", "/api/v2/vm", none},
      {"GET", "/healthz", none},
      {"POST", "/healthz", none},
      {"GET", "/healthz/x", none},
  };
  for (const auto& [method, target, credential] : cases) {
    Request req(method, target);
    // The returned Blocking is ignored; the call records the route and credential in the request.
    router_.blocking(req);
    ASSERT_TRUE(req.route()) << method << " " << target;
    EXPECT_EQ(req.route()->credential, credential) << method << " " << target;
  }
}

// A route keeps its Blocking per method: POST "/fast" keeps the Yes default. GET "/auth/login"
// matches the path but no endpoint, so it falls back to Yes like an unknown path.
TEST(RouterRegistrationTest, BlockingIsPerRouteAndMethod) {
  Router router;
  router.get("/fast", [](Request&, Response&) {}, {.blocking = Blocking::No});
  router.post("/fast", [](Request&, Response&) {});
  router.route("/auth", Credential::None)
      .post("/login", [](Request&, Response&) {}, {.blocking = Blocking::CpuBound});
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
  // blocking records the route and sets the path parameters, so serve skips its own lookup and the
  // handler still reads id=42. For POST the recorded route has no endpoint, only GET allowed,
  // which dispatch answers with 405.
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
  // The threadsafe style runs each death statement in a freshly started process.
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
  // "/{" opens a parameter and never closes it, so the tree refuses the pattern.
  EXPECT_DEATH(Router().get("/{", [](Request&, Response&) {}), "bad or repeated route");
  auto twoCredentials = [] {
    Router router;
    router.get("/a", [](Request&, Response&) {});
    // GET takes the router's None and PUT asks for Bearer on the same path, which the tree
    // refuses.
    router.put("/a", [](Request&, Response&) {}, {.credential = Credential::Bearer});
  };
  EXPECT_DEATH(twoCredentials(), "a second credential for its path");
  // route calls require("", credential) on the new prefix, and a prefix holding a parameter is
  // refused there.
  EXPECT_DEATH(Router().route("/pool/{id}", Credential::Bearer), "prefix with a parameter");
}

}  // namespace
}  // namespace zarn::api
