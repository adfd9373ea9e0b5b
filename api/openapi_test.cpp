// api/openapi.yaml held against the router the process serves: the same operations, and the
// credentials it names for each are the ones the routes declare and the router asks for.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/app/wiring.h"
#include "internal/metrics/metrics.h"
#include "internal/testsupport/test_node.h"

namespace zarn {
namespace {

// An operation: method (upper case) and path.
using Operation = std::pair<std::string, std::string>;

using api::Credential;

const std::set<std::string> kHttpMethods = {"get",     "put",  "post",  "delete",
                                            "options", "head", "patch", "trace"};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

Credential credentialOf(const YAML::Node& security) {
  if (security.size() == 0) return Credential::None;
  EXPECT_EQ(security.size(), 1u) << "one credential per operation";
  if (security[0]["serviceToken"]) return Credential::ServiceToken;
  EXPECT_TRUE(security[0]["bearerAuth"]) << YAML::Dump(security);
  return Credential::Bearer;
}

class OpenApiTest : public ::testing::Test {
 protected:
  OpenApiTest() : doc(YAML::LoadFile(testsupport::sourceDir() + "/api/openapi.yaml")) {}

  // Every operation the description holds, with the credential it names.
  std::map<Operation, Credential> described() const {
    std::map<Operation, Credential> ops;
    for (const auto& path : doc["paths"]) {
      for (const auto& item : path.second) {
        const auto key = item.first.as<std::string>();
        if (!kHttpMethods.contains(key)) continue;
        const YAML::Node security = item.second["security"] ? item.second["security"] : doc["security"];
        ops[{upper(key), path.first.as<std::string>()}] = credentialOf(security);
      }
    }
    return ops;
  }

  // Every operation the router serves, with the credential its route declares. A collection's
  // bare path is also served with a trailing "/": that alias is one operation, as the description
  // says once for all of them.
  std::map<Operation, Credential> declared() const {
    std::map<Operation, Credential> all;
    for (const auto& route : router.routes())
      all[{std::string(route.method), route.pattern}] = route.credential;
    std::map<Operation, Credential> ops;
    for (const auto& [op, credential] : all) {
      const auto& [method, path] = op;
      const bool alias =
          path.size() > 1 && path.ends_with('/') && all.contains({method, path.substr(0, path.size() - 1)});
      if (!alias) ops[op] = credential;
    }
    return ops;
  }
  std::set<Operation> served() const {
    std::set<Operation> ops;
    for (const auto& [op, credential] : declared()) ops.insert(op);
    return ops;
  }

  struct Answer {
    int status;
    std::string body;
  };

  // Sends the operation through the router with no credentials and no body; path parameters
  // get a value that names nothing.
  Answer sendWithoutCredentials(const Operation& op) const {
    const std::string target = std::regex_replace(op.second, std::regex(R"(\{[^}]+\})"), "no-such-id");
    api::Request req(op.first, target);
    api::Response res;
    router.serve(req, res);
    return {res.status(), res.body()};
  }

  YAML::Node doc;
  app::Repositories repos{testsupport::TestNode::instance().db()};
  app::Services services{repos};
  app::Endpoints endpoints{services};
  metrics::Metrics metrics;
  api::Router router = app::NewAPIRouter(endpoints, "agent-token", &metrics);
};

TEST_F(OpenApiTest, DescribesExactlyTheRoutesTheRouterServes) {
  std::set<Operation> documented;
  for (const auto& [op, credential] : described()) documented.insert(op);
  std::set<Operation> servedOps = served();

  std::vector<Operation> undocumented, unserved;
  std::set_difference(servedOps.begin(), servedOps.end(), documented.begin(), documented.end(),
                      std::back_inserter(undocumented));
  std::set_difference(documented.begin(), documented.end(), servedOps.begin(), servedOps.end(),
                      std::back_inserter(unserved));
  for (const auto& [method, path] : undocumented)
    ADD_FAILURE() << "served but not described: " << method << " " << path;
  for (const auto& [method, path] : unserved)
    ADD_FAILURE() << "described but not served: " << method << " " << path;
}

TEST_F(OpenApiTest, NamesTheCredentialEachRouteDeclares) {
  const auto routes = declared();
  for (const auto& [op, credential] : described()) {
    const auto route = routes.find(op);
    if (route == routes.end()) continue;  // reported by the test above
    EXPECT_EQ(route->second, credential) << op.first << " " << op.second;
  }
}

TEST_F(OpenApiTest, NamesTheCredentialEachRouteAsksFor) {
  const std::string missingBearer =
      R"({"error":"Unauthorized","message":"missing bearer token","status":401})"
      "\n";
  const std::string badServiceToken =
      R"({"error":"Unauthorized","message":"invalid service token","status":401})"
      "\n";
  const std::set<Operation> servedOps = served();
  for (const auto& [op, credential] : described()) {
    if (!servedOps.contains(op)) continue;  // reported by the test above
    SCOPED_TRACE(op.first + " " + op.second);
    const Answer got = sendWithoutCredentials(op);
    switch (credential) {
      case Credential::Bearer:
        EXPECT_EQ(got.status, 401);
        EXPECT_EQ(got.body, missingBearer);
        break;
      case Credential::ServiceToken:
        EXPECT_EQ(got.status, 401);
        EXPECT_EQ(got.body, badServiceToken);
        break;
      case Credential::None:
        EXPECT_NE(got.status, 401) << got.body;
        break;
    }
  }
}

// Each "{name}" of a path is a path parameter the description declares, and it declares no other.
TEST_F(OpenApiTest, DeclaresEveryPathParameter) {
  const std::regex placeholder(R"(\{([^}]+)\})");
  for (const auto& path : doc["paths"]) {
    const auto pattern = path.first.as<std::string>();
    std::set<std::string> inPath;
    for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), placeholder);
         it != std::sregex_iterator(); ++it)
      inPath.insert((*it)[1]);

    auto declaredIn = [&](const YAML::Node& parameters, std::set<std::string>& names) {
      for (const auto& p : parameters) {
        YAML::Node param = p;
        if (p["$ref"]) {
          const auto ref = p["$ref"].as<std::string>();
          param = doc["components"]["parameters"][ref.substr(ref.rfind('/') + 1)];
        }
        if (param["in"].as<std::string>() == "path") names.insert(param["name"].as<std::string>());
      }
    };
    std::set<std::string> common;
    declaredIn(path.second["parameters"], common);
    for (const auto& item : path.second) {
      if (!kHttpMethods.contains(item.first.as<std::string>())) continue;
      SCOPED_TRACE(item.first.as<std::string>() + " " + pattern);
      std::set<std::string> declared = common;
      declaredIn(item.second["parameters"], declared);
      EXPECT_EQ(declared, inPath);
    }
  }
}

}  // namespace
}  // namespace zarn
