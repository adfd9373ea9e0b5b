/*
 * Drives EventHandler behind the real router with AuthMiddleware. Entries are written straight
 * through EventService, using a context that carries the principal of a session, as the middleware
 * would build it. The tests check one entry's exact JSON layout, the 100-entry cap for a user and
 * for the administrator, and the answers given when no caller can be found.
 */
#include "internal/api/event_handler.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "internal/api/api_test_fixture.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {
namespace {

class EventHandlerTest : public ApiTest {
 protected:
  EventHandlerTest() {
    router = NewRouter(AuthMiddleware("agent-token", auth), {&authHandler, &eventHandler});
  }

  // The request context of the session's owner, as the middleware builds it.
  Context actingAs(const std::string& token) { return Context::background().withValue(principalOf(token)); }
  // ASSERT here ends only this helper if the write fails; the test itself continues.
  void journal(const Context& ctx, const service::EventEntry& entry) {
    ASSERT_TRUE(events.Create(ctx, entry));
  }
  // The summaries of a listing body, in its order.
  static std::vector<std::string> summaries(const std::string& body) {
    std::vector<std::string> out;
    // Captures each summary value, in the order it appears in the body.
    static const std::regex summary(R"re("summary":"([^"]*)")re");
    for (std::sregex_iterator it(body.begin(), body.end(), summary), end; it != end; ++it)
      out.push_back((*it)[1]);
    return out;
  }

  store::EventRepo eventRepo = store::NewEventRepo(db);
  service::EventService events{eventRepo};
  EventHandler eventHandler{events, projects};
};

TEST_F(EventHandlerTest, EntriesAreWrittenByteForByte) {
  const std::string alice = registerUser("alice");
  journal(actingAs(alice), service::vmCreateEvent("web-1"));

  auto a = withBearer("GET", "/api/v1/events", alice);
  ASSERT_EQ(a.status, 200) << a.body;
  // Matches the whole body: a version-4 UUID id, the fields in a fixed order, a timestamp with six
  // fraction digits and no zone, and a trailing newline.
  EXPECT_TRUE(std::regex_match(
      a.body,
      std::regex(R"re(\[\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)re"
                 R"re("kind":"vm\.create","summary":"Создана VM web-1",)re"
                 R"re("details":"Виртуальная машина web-1 успешно создана","accent":"primary",)re"
                 R"re("timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}"\}\]\n)re")))
      << a.body;
  // The path with a trailing slash gives the same body.
  EXPECT_EQ(withBearer("GET", "/api/v1/events/", alice).body, a.body);

  auto empty = withBearer("GET", "/api/v1/events", registerUser("bob"));
  EXPECT_EQ(empty.status, 200);
  // A user with no entries gets an empty list, not an error.
  EXPECT_EQ(empty.body, "[]\n");
}

TEST_F(EventHandlerTest, UsersSeeTheirNewestHundredAdministratorsEveryProject) {
  const std::string alice = registerUser("alice");
  const std::string admin = loginAdmin();
  const Context aliceCtx = actingAs(alice);
  // 150 entries, a0 to a149; a149 is the newest.
  for (int i = 0; i < 150; ++i) journal(aliceCtx, service::vmCreateEvent("a" + std::to_string(i)));
  // The administrator deletes one of Alice's VMs: the entry is the administrator's.
  journal(actingAs(admin), service::vmDeleteEvent());

  auto own = summaries(withBearer("GET", "/api/v1/events", alice).body);
  // Capped at 100, newest first: a149 down to a50.
  ASSERT_EQ(own.size(), 100u);
  EXPECT_EQ(own.front(), "Создана VM a149");
  EXPECT_EQ(own.back(), "Создана VM a50");

  auto all = summaries(withBearer("GET", "/api/v1/events", admin).body);
  ASSERT_EQ(all.size(), 100u);
  // The administrator sees all 151 entries across projects. The newest 100 are the deletion entry
  // and a149 down to a51.
  EXPECT_EQ(all.front(), "ВМ перешла в режим удаления");
  EXPECT_EQ(all.back(), "Создана VM a51");
}

TEST_F(EventHandlerTest, RefusalsWithoutACaller) {
  EXPECT_EQ(call("GET", "/api/v1/events").body, errorBody(401, "Unauthorized", "missing bearer token"));

  testsupport::LogCapture log;
  // A router without AuthMiddleware puts no principal in the context. The handler then answers 500
  // and logs exactly one internal-error line.
  Router unauthenticated = NewRouter({}, {&eventHandler});
  auto a = call("GET", "/api/v1/events", "", {}, &unauthenticated);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, errorBody(500, "Internal Server Error", "no principal in context"));
  EXPECT_EQ(log.lines("internal error").size(), 1u) << log.text();
}

}  // namespace
}  // namespace zarn::api
