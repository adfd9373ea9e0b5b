/*
 * Tests the stage chain that NewRouter builds, against a router with one group and an
 * authentication stage defined here. It covers CORS preflight and actual-request headers, CORS
 * running before authentication, fault recovery to a 500 with a report on standard error, request
 * identifiers and per-route request counting. The group's POST route calls a replaceable member,
 * so tests can swap the handler without rebuilding the router. The authentication stage logs every
 * method it sees, so tests can tell which requests reached it. StderrCapture and LogCapture
 * collect what a fault writes.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/api/cors.h"
#include "internal/api/json_io.h"
#include "internal/api/new_router.h"
#include "internal/api/request_id.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Copies the headers in the order the response holds them, keeping repeats, so comparisons check
// the order and each Vary line separately.
HeaderList headersOf(const Response& res) {
  HeaderList out;
  for (const Header& h : res.headers()) out.emplace_back(h.name, h.value);
  return out;
}

// The chain as the process builds it, with an authentication stage that records every request
// it sees and refuses /api/v1/ paths without "Authorization: Bearer good".
class ChainTest : public ::testing::Test {
 protected:
  // The POST route calls vmCreate through the captured this, so reassigning group_.vmCreate
  // changes what the mounted route does.
  struct Group : Mounter {
    Handler vmCreate = [](Request&, Response& res) { res.write("created"); };
    void Mount(Router& router) override {
      // Both routes sit under /api/v1/vm and are marked as asking a bearer credential.
      Router r = router.route("/api/v1/vm", Credential::Bearer);
      r.post("/", [this](Request& req, Response& res) { vmCreate(req, res); });
      r.get("/", [](Request&, Response& res) { res.write("list"); });
    }
  };

  // group_ and authSaw_ are declared before router_, so they already exist when NewRouter mounts
  // the group and builds the stage that writes into authSaw_.
  ChainTest() : router_(NewRouter(authStage(), {&group_})) {}

  Middleware authStage() {
    // The inner handler logs the method before any check, so authSaw_ counts every request that
    // reached authentication, whether refused or not.
    return [this](Handler next) -> Handler {
      return [this, next](Request& req, Response& res) {
        authSaw_.emplace_back(req.method());
        // Only paths under /api/v1/ are guarded, so /healthz passes with no header; any value
        // other than exactly "Bearer good" gets a 401.
        if (req.path().starts_with("/api/v1/") && req.header("Authorization") != "Bearer good") {
          return writeError(res, 401, "missing bearer token");
        }
        next(req, res);
      };
    };
  }

  void serve(Request& req, Response& res) { router_.serve(req, res); }

  Group group_;
  std::vector<std::string> authSaw_;
  Router router_;
};

TEST_F(ChainTest, PreflightIsAnsweredBeforeAuthentication) {
  struct Case {
    std::string name;
    std::vector<Header> request;
    HeaderList want;
  };
  // Every preflight answer in the table starts with these three Vary lines, even when the method
  // is refused.
  const HeaderList vary = {{"Vary", "Origin"},
                           {"Vary", "Access-Control-Request-Method"},
                           {"Vary", "Access-Control-Request-Headers"}};
  auto with = [&](HeaderList extra) {
    HeaderList all = vary;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The second case shows that "delete" is upper-cased to DELETE and that the header list is split
  // on both commas and spaces, each name recapitalised. PATCH gets no Allow headers at all, yet
  // the answer is still 200.
  const Case cases[] = {
      {"allowed method",
       {{"Origin", "http://ui.example"}, {"Access-Control-Request-Method", "POST"}},
       with({{"Access-Control-Allow-Origin", "*"},
             {"Access-Control-Allow-Methods", "POST"},
             {"Access-Control-Max-Age", "300"}})},
      {"method compared upper-cased, headers canonicalised",
       {{"Origin", "http://ui.example"},
        {"Access-Control-Request-Method", "delete"},
        {"Access-Control-Request-Headers", "content-type,x-SERVICE-token authorization"}},
       with({{"Access-Control-Allow-Origin", "*"},
             {"Access-Control-Allow-Methods", "DELETE"},
             {"Access-Control-Allow-Headers", "Content-Type, X-Service-Token, Authorization"},
             {"Access-Control-Max-Age", "300"}})},
      {"OPTIONS is always allowed",
       {{"Origin", "http://ui.example"}, {"Access-Control-Request-Method", "OPTIONS"}},
       with({{"Access-Control-Allow-Origin", "*"},
             {"Access-Control-Allow-Methods", "OPTIONS"},
             {"Access-Control-Max-Age", "300"}})},
      {"method not allowed",
       {{"Origin", "http://ui.example"}, {"Access-Control-Request-Method", "PATCH"}},
       vary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No Authorization header is sent, so a 200 rather than a 401 shows that CORS answered before
    // authentication.
    Request req("OPTIONS", "/api/v1/vm");
    for (const auto& h : c.request) req.headers().add(h.name, h.value);
    Response res;
    serve(req, res);
    EXPECT_EQ(res.status(), 200);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(headersOf(res), c.want);
  }
  EXPECT_TRUE(authSaw_.empty());
}

TEST_F(ChainTest, OptionsWithoutOriginOrRequestMethodIsAnOrdinaryRequest) {
  // Each request carries only one of the two preflight headers, which does not make a preflight;
  // /healthz takes only GET, so the answer is 405.
  for (const auto& header :
       std::vector<Header>{{"Origin", "http://ui.example"}, {"Access-Control-Request-Method", "POST"}}) {
    SCOPED_TRACE(header.name);
    Request req("OPTIONS", "/healthz");
    req.headers().add(header.name, header.value);
    Response res;
    serve(req, res);
    EXPECT_EQ(res.status(), 405);
  }
  // Both requests went through authentication, unlike the preflights.
  EXPECT_EQ(authSaw_.size(), 2u);
}

TEST_F(ChainTest, ActualRequestsGetVaryAndAllowOriginForAllowedMethods) {
  struct Case {
    std::string_view method, target, origin;
    int status;
    HeaderList want;
  };
  // Vary: Origin is on every answer. Access-Control-Allow-Origin appears only when an Origin was
  // sent and the method is taken, so PATCH gets Allow: GET instead. The 401 keeps the CORS headers
  // because CORS wraps authentication.
  const Case cases[] = {
      {"GET", "/healthz", "", 200, {{"Vary", "Origin"}}},
      {"GET",
       "/healthz",
       "http://ui.example",
       200,
       {{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "*"}}},
      {"PATCH", "/healthz", "http://ui.example", 405, {{"Vary", "Origin"}, {"Allow", "GET"}}},
      // A refusal of the authentication stage still carries the CORS headers.
      {"GET",
       "/api/v1/vm",
       "http://ui.example",
       401,
       {{"Vary", "Origin"}, {"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target) + " " + std::string(c.origin));
    Request req(c.method, c.target);
    // An empty origin in the table means no Origin header is sent.
    if (!c.origin.empty()) req.headers().add("Origin", c.origin);
    Response res;
    serve(req, res);
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(headersOf(res), c.want);
  }
}

TEST(CanonicalHeaderListTest, KeepsTokenCharactersAndCapitalisesEachWord) {
  // Commas and spaces separate names, and empty names are dropped. Only the first letter and the
  // letter after each hyphen are upper-cased and the rest lowered, so "x_custom.v2" keeps its '_'
  // and '.'. A lone "*" gives an empty list.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"x-requested-with", "X-Requested-With"},
      {"  AUTHORIZATION , , content-TYPE  ", "Authorization, Content-Type"},
      {"x_custom.v2", "X_custom.v2"},
      {"*", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalHeaderList(in), want) << in;
}

// Redirects standard error into a memory file for the life of the object.
class StderrCapture {
 public:
  // stderr is duplicated into saved_ first, so the destructor can restore it, and only then
  // pointed at the memory file.
  StderrCapture() : file_(memfd_create("stderr", MFD_CLOEXEC)), saved_(dup(STDERR_FILENO)) {
    dup2(file_, STDERR_FILENO);
  }
  // Points fd 2 back at the original stream before closing the copies, so later writes to standard
  // error go where they did before.
  ~StderrCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
  }
  std::string text() const {
    // The file's end gives its size; pread then reads from offset zero without relying on where
    // the write offset stands.
    std::string out(std::size_t(lseek(file_, 0, SEEK_END)), '\0');
    pread(file_, out.data(), out.size(), 0);
    return out;
  }

 private:
  int file_;
  int saved_;
};

TEST_F(ChainTest, FaultsBecome500WithEmptyBodyAndAReportOnStandardError) {
  struct Case {
    std::string name;
    Handler fault;
    std::string report;
  };
  // The first case writes a 200 JSON body before throwing, so recovery must both reset the status
  // and drop the partial body. The second throws a non-exception, whose report names only its
  // type.
  const Case cases[] = {
      {"std::exception after a partial body",
       [](Request&, Response& res) {
         writeJSON(res, 200, std::string("half"));
         throw std::out_of_range("index 7 past the end");
       },
       "panic: std::out_of_range: index 7 past the end"},
      {"anything thrown", [](Request&, Response&) { throw 42; }, "panic: int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group_.vmCreate = c.fault;
    Request req("POST", "/api/v1/vm");
    req.headers().add("Authorization", "Bearer good");
    Response res;
    // Both captures live for one iteration, so each case sees only its own report and log line.
    StderrCapture err;
    testsupport::LogCapture log;
    serve(req, res);
    EXPECT_EQ(res.status(), 500);
    EXPECT_EQ(res.body(), "");
    auto logged = log.lines("handler fault");
    ASSERT_EQ(logged.size(), 1u) << log.text();
    EXPECT_NE(logged[0].find("level=ERROR"), std::string::npos);
    EXPECT_NE(logged[0].find("path=/api/v1/vm"), std::string::npos) << logged[0];
    const std::string report = err.text();
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    // More than two newlines means backtrace lines followed the "panic:" line.
    EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 2) << "a stack trace follows the fault";
  }
}

// With Connection: Upgrade, recovery keeps the 101 set before the throw but still reports the
// fault.
TEST_F(ChainTest, FaultOnAnUpgradeRequestKeepsItsStatus) {
  group_.vmCreate = [](Request&, Response& res) {
    res.setStatus(101);
    throw std::runtime_error("hijacked");
  };
  Request req("POST", "/api/v1/vm");
  req.headers().add("Authorization", "Bearer good");
  req.headers().add("Connection", "Upgrade");
  Response res;
  StderrCapture err;
  serve(req, res);
  EXPECT_EQ(res.status(), 101);
  EXPECT_NE(err.text().find("hijacked"), std::string::npos);
}

TEST_F(ChainTest, RequestIdentifierIsTheGivenOneOrAFreshOne) {
  std::vector<std::string> seen;
  group_.vmCreate = [&](Request& req, Response&) {
    const RequestID* id = req.context().value<RequestID>();
    seen.push_back(id ? id->value : "<none>");
  };
  // The two empty entries send no header, so both get generated identifiers, which must differ.
  for (const char* given : {"from-client-1", "", ""}) {
    Request req("POST", "/api/v1/vm");
    req.headers().add("Authorization", "Bearer good");
    if (*given) req.headers().add("X-Request-Id", given);
    Response res;
    serve(req, res);
    // The identifier lives in the request's context and is not echoed back as a response header.
    EXPECT_FALSE(res.headers().has("X-Request-Id"));
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "from-client-1");
  // A fresh identifier is some prefix, a slash, ten letters or digits, a dash and at least six
  // digits.
  EXPECT_TRUE(std::regex_match(seen[1], std::regex(R"(.+/[A-Za-z0-9]{10}-\d{6,})"))) << seen[1];
  EXPECT_NE(seen[1], seen[2]);
}

// Every answer counts under the route it took, whichever stage gave it: the route's pattern for
// a refusal of authentication or a fault, one fixed name for whatever no route takes.
TEST_F(ChainTest, AnswersCountUnderTheirRoutePatternWhicheverStageGaveThem) {
  // Replaces the fixture's router with one that counts into this Metrics, reusing the same group
  // and authentication stage.
  metrics::Metrics metrics;
  router_ = NewRouter(authStage(), {&group_}, &metrics);
  struct Case {
    std::string name, method, target;
    bool bearer;
    std::string series;  // route, method and status class as the scrape labels them
  };
  // A trailing slash counts under the route's pattern, and so does a 401 from authentication. A
  // path or method that no route takes, and a preflight, count as unmatched.
  const Case cases[] = {
      {"created", "POST", "/api/v1/vm", true, R"(code="2xx",method="POST",route="/api/v1/vm")"},
      {"the prefix with a slash is the same route", "GET", "/api/v1/vm/", true,
       R"(code="2xx",method="GET",route="/api/v1/vm")"},
      {"refused by authentication", "GET", "/api/v1/vm", false, R"(code="4xx",method="GET",route="/api/v1/vm")"},
      {"no such path", "GET", "/api/v1/vm/8c2b1f1e-0b6e-4a55-9d7b-3e6d1c9a2f10", true,
       R"(code="4xx",method="GET",route="unmatched")"},
      {"no such method", "PATCH", "/healthz", false, R"(code="4xx",method="PATCH",route="unmatched")"},
      {"preflight", "OPTIONS", "/api/v1/vm", false, R"(code="2xx",method="OPTIONS",route="unmatched")"},
      {"health", "GET", "/healthz", false, R"(code="2xx",method="GET",route="/healthz")"},
      {"fault", "POST", "/api/v1/vm", true, R"(code="5xx",method="POST",route="/api/v1/vm")"},
  };
  std::map<std::string, double> want;
  for (const auto& c : cases) {
    // The throwing handler is installed only for the last case, so the earlier POSTs still create.
    if (c.name == "fault") group_.vmCreate = [](Request&, Response&) { throw std::runtime_error("boom"); };
    Request req(c.method, c.target);
    if (c.bearer) req.headers().add("Authorization", "Bearer good");
    if (c.method == "OPTIONS") {
      req.headers().add("Origin", "http://ui.example");
      req.headers().add("Access-Control-Request-Method", "POST");
    }
    Response res;
    // Silences the report and log line that the fault case produces.
    StderrCapture quiet;
    testsupport::LogCapture log;
    serve(req, res);
    // Each case adds one to its expected series, whose label text must match the scrape exactly.
    ++want["zarn_http_requests_total{" + c.series + "}"];
  }
  std::map<std::string, double> got;
  std::istringstream text(metrics.scrape());
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("zarn_http_requests_total{")) continue;
    // A sample line is the series, a space and then the value, so the last space splits them.
    const auto space = line.rfind(' ');
    got[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  // Map equality also fails on any series the cases did not expect.
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zarn::api
