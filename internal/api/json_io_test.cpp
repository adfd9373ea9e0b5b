/*
 * Tests the JSON writers and readers used by the handlers: the error form's member order and
 * escaping, an empty list and a body that cannot encode, how mapServiceError picks status, message
 * and log line from an error chain, and the decoding rules of decodeJSON. Each mapping case checks
 * the full body against the expected reason phrase and whether an ERROR or WARN line appears in
 * the captured log.
 */
#include "internal/api/json_io.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "internal/api/service_error.h"
#include "internal/api/validation_error.h"
#include "internal/domain/capacity.h"
#include "internal/domain/disk.h"
#include "internal/domain/principal.h"
#include "internal/log/logger.h"
#include "internal/service/auth_service.h"
#include "internal/store/errors.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {
namespace {

using testsupport::LogCapture;

TEST(WriteErrorTest, WritesTheThreeMembersInKeyOrder) {
  struct Case {
    int status;
    std::string_view message;
    std::string_view body;
  };
  const Case cases[] = {
      {409, "x", R"({"error":"Conflict","message":"x","status":409})"},
      {404, "get vm: not found", R"({"error":"Not Found","message":"get vm: not found","status":404})"},
      {400, "<b> & \"q\"", R"({"error":"Bad Request","message":"\u003cb\u003e \u0026 \"q\"","status":400})"},
  };
  for (const auto& c : cases) {
    Response res;
    writeError(res, c.status, c.message);
    EXPECT_EQ(res.status(), c.status);
    // Exactly one Content-Type value, so the header was set, not added twice.
    EXPECT_EQ(res.headers().values("Content-Type"), std::vector<std::string_view>{"application/json"});
    EXPECT_EQ(res.body(), std::string(c.body) + "\n");
  }
}

TEST(WriteJSONTest, EmptyListIsAnArrayAndAFailedEncodingIsLoggedWithTheStatusKept) {
  LogCapture log;
  Response list;
  // An empty vector encodes as [] rather than null.
  writeJSON(list, 202, std::vector<int64_t>{});
  EXPECT_EQ(list.status(), 202);
  EXPECT_EQ(list.body(), "[]\n");

  Response broken;
  // NaN has no JSON form, so encoding fails: the status and header stay, the body is empty and the
  // failure is logged.
  writeJSON(broken, 200, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(broken.status(), 200);
  EXPECT_EQ(broken.headers().get("Content-Type"), "application/json");
  EXPECT_EQ(broken.body(), "");
  EXPECT_NE(log.text().find(R"(level=ERROR msg="writeJSON encode failed" err=)"), std::string::npos)
      << log.text();
}

TEST(MapServiceErrorTest, ChoosesStatusAndMessageByTheChain) {
  struct Case {
    std::string name;
    Error err;
    int status;
    std::string message;
    bool logged;
    bool warned = false;  // a WARN "request refused" instead of the ERROR line
    // When given, this text is shown for a 500 fault instead of the chain's message, while the
    // cause goes only to the log.
    std::optional<domain::Message> faultText = std::nullopt;
    Language language = Language::Russian;
  };
  // The chain decides, not the text: a bare Error reading "not found" is a 500, while wrapped
  // ErrNotFound is a 404 with its wrap prefixes kept. An Invalid kind turns a wrapped not-found
  // into a 400, a validation drops the wrap prefix, and a Refused kind keeps 500 but logs a WARN
  // instead of an ERROR.
  const Case cases[] = {
      {"not found", store::ErrNotFound, 404, "not found", false},
      {"wrapped not found", Error::wrap("get vm", Error::wrap("find", store::ErrNotFound)), 404,
       "get vm: find: not found", false},
      {"a text that only reads like not found", Error("not found"), 500, "not found", true},
      {"validation", newValidationError("Имя слишком длинное"), 400, "Имя слишком длинное", false},
      {"wrapped validation", Error::wrap("create", newValidationError("bad size")), 400, "bad size", false},
      {"a missing row taken for an invalid request",
       Error::ofKind(ErrorKind::Invalid, Error::wrap("block device sdz", store::ErrNotFound)), 400,
       "block device sdz: not found", false},
      {"a conflict keeps its own text",
       Error::withCause("Превышен лимит", Error("limit", ErrorKind::Conflict)), 409, "Превышен лимит", false},
      {"capacity", domain::CapacityExceededError, 409, domain::CapacityExceededError.message(), false},
      {"a capacity that cannot be read", Error::ofKind(ErrorKind::Capacity, Error("disk I/O error", 10)), 409,
       "disk I/O error", false},
      {"unauthenticated", service::ErrInvalidCredentials, 401, "invalid credentials", false},
      {"forbidden", Error("not yours", ErrorKind::Forbidden), 403, "not yours", false},
      {"a refusal the API words itself", service::ErrInvalidLogin, 400,
       "login must be 3-32 chars, [A-Za-z0-9_.-]", false},
      {"a refusal keeps the server's status but is no fault",
       Error::wrap("extend", Error("pool not in DONE phase: CREATED", ErrorKind::Refused)), 500,
       "extend: pool not in DONE phase: CREATED", false, true},
      {"no principal", domain::ErrNoPrincipal, 500, "no principal in context", true},
      {"database failure", Error::wrap("save vm", Error("disk I/O error", 10)), 500,
       "save vm: disk I/O error", true},
      {"a fault whose cause stays in the log", Error::wrap("bcrypt", Error("too long")), 500,
       "internal error", true, false, domain::messages::common::kInternalError},
      {"a refusal in the caller's language", Error::wrap("create", domain::CapacityExceededError), 409,
       "create: " + domain::CapacityExceededError.message(Language::English), false, false, std::nullopt,
       Language::English},
      {"a validation in the caller's language",
       Error::wrap("create", newValidationError(domain::Text{"Имя занято", "name taken"})), 400, "name taken",
       false, false, std::nullopt, Language::English},
  };
  // Reason phrases for every status the cases expect.
  static const std::map<int, std::string> reasons = {{400, "Bad Request"}, {401, "Unauthorized"},
                                                     {403, "Forbidden"},   {404, "Not Found"},
                                                     {409, "Conflict"},    {500, "Internal Server Error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Response res;
    // Russian by default; the last two cases switch to English to show the caller's language picks
    // the text.
    res.setLanguage(c.language);
    mapServiceError(res, c.err, c.faultText);
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.body(), R"({"error":")" + reasons.at(c.status) + R"(","message":")" + c.message +
                              R"(","status":)" + std::to_string(c.status) + "}\n");
    const std::string logged = log.text();
    EXPECT_EQ(logged.find(R"(level=ERROR msg="internal error" err=)") != std::string::npos, c.logged)
        << logged;
    EXPECT_EQ(logged.find(R"(level=WARN msg="request refused" err=)") != std::string::npos, c.warned)
        << logged;
  }
}

TEST(DecodeJSONTest, ReadsOneValueWithTheDecodingRules) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    domain::BlockDeviceSpec want;
  };
  // PoolID "p0" appears in no body, so it shows that members left out of a body keep their earlier
  // value.
  const domain::BlockDeviceSpec untouched{"keep", 7, "p0"};
  const Case cases[] = {
      {"plain", R"({"name":"d1","sizeGb":3})", true, {"d1", 3, "p0"}},
      {"trailing words are ignored", R"({"name":"d1"} and more words)", true, {"d1", 7, "p0"}},
      {"keys match without case", R"({"NAME":"d2","SizeGB":4})", true, {"d2", 4, "p0"}},
      {"unknown members are ignored", R"({"color":"red","sizeGb":5})", true, {"keep", 5, "p0"}},
      {"null leaves the target", "null", true, untouched},
      {"empty body", "", false, untouched},
      {"malformed", R"({"name":)", false, untouched},
      {"string for a number", R"({"sizeGb":"3"})", false, untouched},
      {"fraction for an integer", R"({"sizeGb":1.5})", false, untouched},
      {"out of range", R"({"sizeGb":9223372036854775808})", false, untouched},
      {"array for an object", "[1]", false, untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req("POST", "/api/v1/disk");
    req.body() = c.body;
    domain::BlockDeviceSpec got = untouched;
    const Status decoded = decodeJSON(req, got);
    EXPECT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error().message());
    // The body is released whether decoding succeeds or fails.
    EXPECT_TRUE(req.body().empty());
    if (!c.ok) {
      // A failure always carries a non-empty reason.
      EXPECT_FALSE(decoded.error().message().empty());
      continue;
    }
    EXPECT_EQ(got.Name, c.want.Name);
    EXPECT_EQ(got.SizeGb, c.want.SizeGb);
    EXPECT_EQ(got.PoolID, c.want.PoolID);
  }
}

TEST(DecodeJSONTest, NullBatchIsAnEmptyList) {
  Request req("PUT", "/api/v1/disk/bs/all");
  req.body() = "null";
  // Starts with two elements so the test shows null clears a list, unlike an object target, which
  // null leaves as it was.
  std::vector<domain::Disk> batch(2);
  ASSERT_TRUE(decodeJSON(req, batch));
  EXPECT_TRUE(batch.empty());
}

}  // namespace
}  // namespace zarn::api
