// GET /api/v1/changes through the real router: what it refuses before a stream opens, and the
// stream it opens. What the stream then sends is held against the server in
// internal/app/change_stream_test.cpp.
#include "internal/api/change_handler.h"

#include <gtest/gtest.h>

#include "internal/api/api_test_fixture.h"
#include "internal/store/event_repo.h"

namespace zarn::api {
namespace {

// The router sits behind the real auth middleware with the auth handler mounted, so registerUser
// tokens authenticate.
class ChangeHandlerTest : public ApiTest {
 protected:
  ChangeHandlerTest() { router = NewRouter(AuthMiddleware("agent-token", auth), {&authHandler, &handler}); }

  // Returns the last seq from Bounds right after the insert.
  int64_t journal() {
    store::EventEntity e{.Kind = "k", .Summary = "s", .Details = "d", .Accent = "a", .ProjectID = "p"};
    EXPECT_TRUE(events.Insert(Context::background(), e));
    return changes.Bounds(Context::background())->last;
  }
  // The answer and the response itself, whose stream holds its slot while it is kept.
  std::unique_ptr<Response> open(const std::string& token, const std::string& target,
                                 HeaderList headers = {}) {
    // The bearer header is appended after the caller's headers.
    headers.emplace_back("Authorization", "Bearer " + token);
    Request req("GET", target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    auto res = std::make_unique<Response>();
    router.serve(req, *res);
    return res;
  }

  store::EventRepo events = store::NewEventRepo(db);
  store::ChangeRepo repo{db};
  service::ChangeService changes{repo};
  ChangeFeed feed{changes};
  // The limits are small, so three open streams fill the total and two fill one user.
  ChangeHandler handler{feed, {.perUser = 2, .total = 3}};
};

TEST_F(ChangeHandlerTest, RefusesWhatItCannotFollow) {
  const std::string alice = registerUser("alice");
  const int64_t first = journal(), second = journal(), third = journal();
  // The assertion that exactly one change was pruned is what makes first - 1 fall below the kept
  // range.
  ASSERT_EQ(*repo.PruneOldest(Context::background(), now() - std::chrono::hours(1), 2, 10), 1)
      << "the first change is gone";
  const std::string goneTail = ": list the resources again and follow the changes from now";
  struct Case {
    std::string target;
    HeaderList headers;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"/api/v1/changes?kinds=vm,volume", {}, 400, "kinds: unknown kind \\\"volume\\\""},
      {"/api/v1/changes?kinds=vm,", {}, 400, "kinds: unknown kind \\\"\\\""},
      {"/api/v1/changes?since=-1", {}, 400, "since must be a sequence number"},
      {"/api/v1/changes?since=1x", {}, 400, "since must be a sequence number"},
      {"/api/v1/changes", {{"Last-Event-ID", "abc"}}, 400, "Last-Event-ID must be a sequence number"},
      {"/api/v1/changes?since=" + std::to_string(first - 1),
       {},
       410,
       "the changes after " + std::to_string(first - 1) + " are no longer kept" + goneTail},
      {"/api/v1/changes?since=" + std::to_string(third + 1),
       {},
       410,
       "change " + std::to_string(third + 1) + " is not known here" + goneTail},
      {"/api/v1/changes?since=" + std::to_string(second),
       {{"Last-Event-ID", std::to_string(first - 1)}},
       410,
       "the changes after " + std::to_string(first - 1) + " are no longer kept" + goneTail},
  };
  for (const auto& c : cases) {
    auto res = open(alice, c.target, c.headers);
    EXPECT_EQ(res->status(), c.status) << c.target;
    EXPECT_EQ(res->body(), errorBody(c.status, c.status == 400 ? "Bad Request" : "Gone", c.message))
        << c.target;
    // A refused request gets no body stream and so holds no slot.
    EXPECT_FALSE(res->bodyStream()) << c.target;
  }
  // Without a token the middleware answers 401 before the handler runs.
  EXPECT_EQ(call("GET", "/api/v1/changes").body, errorBody(401, "Unauthorized", "missing bearer token"));
}

// Each response is dropped at the end of its iteration, which returns its slot. That is why alice
// can open three streams here despite perUser = 2.
TEST_F(ChangeHandlerTest, OpensAStreamFromWhereTheClientResumes) {
  const std::string alice = registerUser("alice");
  const int64_t first = journal();
  journal();
  for (const auto& [target, headers] : std::vector<std::pair<std::string, HeaderList>>{
           {"/api/v1/changes", {}},
           {"/api/v1/changes?since=" + std::to_string(first) + "&kinds=journal,vm", {}},
           {"/api/v1/changes?since=99999999", {{"Last-Event-ID", std::to_string(first)}}},
       }) {
    auto res = open(alice, target, headers);
    EXPECT_EQ(res->status(), 200) << target << " " << res->body();
    EXPECT_EQ(res->headers().get("Content-Type"), "text/event-stream") << target;
    EXPECT_EQ(res->headers().get("Cache-Control"), "no-store") << target;
    EXPECT_TRUE(res->bodyStream()) << target;
  }
}

// Two streams for alice and one for bob fill total = 3.
TEST_F(ChangeHandlerTest, StreamsAreLimitedPerUserAndInAll) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), carol = registerUser("carol");
  std::vector<std::unique_ptr<Response>> held;
  for (const auto& token : {alice, alice, bob}) {
    held.push_back(open(token, "/api/v1/changes"));
    ASSERT_EQ(held.back()->status(), 200);
  }
  // The per-user check runs before the total one, so alice's third stream gets 429, not 503.
  EXPECT_EQ(open(alice, "/api/v1/changes")->body(),
            errorBody(429, "Too Many Requests", "too many change streams open for this user"));
  EXPECT_EQ(open(carol, "/api/v1/changes")->body(),
            errorBody(503, "Service Unavailable", "too many change streams open"));
  // Destroying the first response destroys alice's stream and its slot.
  held.erase(held.begin());
  EXPECT_EQ(open(alice, "/api/v1/changes")->status(), 200) << "a closed stream gives its slot back";
}

}  // namespace
}  // namespace zarn::api
