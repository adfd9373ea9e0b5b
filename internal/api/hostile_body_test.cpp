#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/api/status_text.h"

namespace zarn::api {
namespace {

// Request bodies no client should send, through the real router to every route that reads a
// body: each is refused with its documented answer in the error form, or taken for what the
// API defines it to be, and none that is refused writes anything. What only the HTTP server sees
// (sizes, lying lengths, chunks) is in transport/hostile_transport_test.cpp.
class HostileBodyTest : public AllRoutesTest {
 protected:
  enum class Caller { User, Agent };

  // An answer in the error form whose message is `message` or, with `prefix`, begins with it.
  struct Expected {
    int status;
    std::string message;
    bool prefix = false;
  };

  struct BodyRoute {
    std::string method, target;
    Caller caller;
    bool list;              // the body is a list of records
    bool decoderText;       // a decoding error is "invalid json: " and the decoder's text
    std::string numberAt;   // a body with %N where an integer goes (a string where the record has none)
    std::string wrongType;  // a body with one member of the wrong JSON type
    Expected onEmpty;       // the answer to an empty record or list, which JSON null also reads as
  };

  void SetUp() override {
    AllRoutesTest::SetUp();
    alice = registerUser("alice");
    reportInventory({device("sda"), device("sdb")});
    poolID = savePool("DONE").ID;
    mine = createAll(alice, "alice", poolID);
  }

  Answer send(const BodyRoute& r, const std::string& body) {
    if (r.caller == Caller::Agent) return agent(r.method, r.target, body);
    return as(alice, r.method, r.target, body);
  }

  static Expected undecodable(const BodyRoute& r) {
    return r.decoderText ? Expected{400, "invalid json: json: ", true} : Expected{400, "invalid json"};
  }

  static ::testing::AssertionResult answers(const Answer& a, const Expected& e) {
    const std::string head =
        R"({"error":")" + std::string(reasonPhrase(e.status)) + R"(","message":")" + e.message;
    const std::string tail = R"(","status":)" + std::to_string(e.status) + "}\n";
    const bool matches =
        a.status == e.status &&
        (e.prefix ? a.body.starts_with(head) && a.body.ends_with(tail) : a.body == head + tail);
    if (matches) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "answered " << a.status << " " << a.body << "expected "
                                         << e.status << " " << (e.prefix ? "beginning " : "") << e.message;
  }

  std::vector<BodyRoute> routes() const {
    const std::string pool = "/api/v1/storage-pool/" + poolID;
    const Expected vmNameEmpty{400, "Имя ВМ '' слишком короткое. Минимум 3 символа, получено 0"};
    // One route a row.
    // clang-format off
    return {
        {"POST", "/api/v1/auth/register", Caller::User, false, false, R"({"login":%N,"password":"secret1"})",
         R"({"login":"mallory","password":["secret1"]})",
         {400, "login must be 3-32 chars, [A-Za-z0-9_.-]"}},
        {"POST", "/api/v1/auth/login", Caller::User, false, false, R"({"login":"alice","password":%N})",
         R"({"login":{"name":"alice"},"password":"secret1"})", {401, "invalid credentials"}},
        {"POST", "/api/v1/vm", Caller::User, false, true, R"({"spec":{"name":"web-2","memoryMb":%N,"cpuCores":1}})",
         R"({"spec":{"name":"web-2","memoryMb":"512","cpuCores":1}})", vmNameEmpty},
        {"PUT", "/api/v1/vm", Caller::User, false, false,
         R"({"status":{"id":")" + mine.vm + R"(","port":%N,"phase":"DELETING"}})",
         R"({"status":{"id":")" + mine.vm + R"(","phase":true}})", {404, "not found"}},
        {"PUT", "/api/v1/vm/compute/all", Caller::Agent, true, false, R"([{"status":{"id":"x","port":%N}}])",
         R"([{"spec":"web-1"}])", {200, ""}},
        {"POST", "/api/v1/disk", Caller::User, false, true,
         R"({"spec":{"name":"data-2","sizeGb":%N,"poolId":")" + poolID + R"("}})",
         R"({"spec":{"name":"data-2","sizeGb":5,"poolId":["p"]}})",
         {400, "Имя диска '' слишком короткое. Минимум 1 символ, получено 0"}},
        {"PUT", "/api/v1/disk/bs/all", Caller::Agent, true, false, R"([{"spec":{"name":"d","sizeGb":%N}}])",
         R"([{"status":{"phase":["DONE"]}}])", {200, ""}},
        {"POST", "/api/v1/attachment", Caller::User, false, false,
         R"({"spec":{"vmId":")" + mine.vm + R"(","diskId":%N}})",
         R"({"spec":{"vmId":")" + mine.vm + R"(","diskId":{"id":")" + mine.disk + R"("}}})",
         {404, "not found", true}},
        {"PUT", "/api/v1/attachment/compute/all", Caller::Agent, true, false,
         R"([{"status":{"id":%N,"phase":"DONE"}}])", R"([{"spec":{"vmId":1}}])", {200, ""}},
        {"POST", "/api/v1/storage-pool", Caller::User, false, true, R"({"name":"fast","initialPvs":[%N]})",
         R"({"name":"fast","initialPvs":"sda"})", {400, "Имя пула '' должно быть длиной 3–30 символов"}},
        {"POST", pool + ":extend", Caller::User, false, false, R"({"pvs":[%N]})", R"({"pvs":"sdb"})",
         {500, "", true}},
        {"POST", pool + ":reduce", Caller::User, false, false, R"({"pvId":%N})", R"({"pvId":["x"]})",
         {500, "cannot remove last PV; use DELETE pool instead"}},
        {"PUT", "/api/v1/storage-pool/bs/all", Caller::Agent, true, false,
         R"([{"ownerId":")" + poolID + R"(","status":{"sizeBytes":%N,"phase":"DONE"}}])",
         R"([{"ownerId":")" + poolID + R"(","status":{"sizeBytes":"1"}}])", {200, ""}},
        {"PUT", "/api/v1/physical-volume/bs/all", Caller::Agent, true, false,
         R"([{"status":{"sizeBytes":%N,"phase":"DONE"}}])", R"([{"spec":{"stableId":false}}])", {200, ""}},
        {"PUT", "/api/v1/block-device/_inventory", Caller::Agent, true, false,
         R"([{"stableId":"sdc","displayName":"/dev/sdc","sizeBytes":%N,"state":"free"}])",
         R"([{"stableId":"sdc","state":{"free":true}}])", {204, ""}},
    };
    // clang-format on
  }

  std::string alice, poolID;
  Owned mine;
};

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

std::string replaced(std::string text, const std::string& mark, const std::string& with) {
  return text.replace(text.find(mark), mark.size(), with);
}

// Bodies that are not JSON, or not the JSON of the route's record or list, or nested past the
// 10,000 levels the decoder takes, are answered as the route's decoding error; nothing is written.
TEST_F(HostileBodyTest, BodiesThatDoNotDecodeAreRefusedAndWriteNothing) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"empty", ""},
      {"blank", " \r\n\t "},
      {"truncated object", R"({"spec":{"name":"web)"},
      {"truncated list", R"([{"spec":)"},
      {"a text", R"("web-1")"},
      {"a number", "42"},
      {"a boolean", "true"},
      {"a NUL byte", std::string(1, '\0')},
      {"a NUL byte inside a text", std::string(R"({"x":"a)") + '\0' + R"(b"})"},
      {"invalid UTF-8 outside a text", "{\xff}"},
      {"a number past any float", R"({"x":1e400})"},
      {"100,000 nested arrays", repeated("[", 100'000) + repeated("]", 100'000)},
      {"100,000 nested objects in a member no record knows",
       R"({"deep":)" + repeated(R"({"a":)", 100'000) + "1" + repeated("}", 100'001)},
  };
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.method + " " + route.target);
    const std::string before = everyRow();
    for (const auto& [name, body] : bodies) {
      EXPECT_TRUE(answers(send(route, body), undecodable(route))) << name;
    }
    EXPECT_TRUE(answers(send(route, route.list ? R"({"spec":{}})" : R"([{"spec":{}}])"), undecodable(route)))
        << "the other shape";
    EXPECT_TRUE(answers(send(route, route.wrongType), undecodable(route))) << "a member of the wrong type";
    EXPECT_EQ(everyRow(), before) << "a refused body wrote";
  }
}

// Integers past 64 bits, or with a fraction or an exponent, never reach a service: where an
// integer goes they are the wrong type, and where a text goes so is any number.
TEST_F(HostileBodyTest, NumbersPastSixtyFourBitsOrWithAFractionAreRefused) {
  const std::vector<std::string> numbers = {"18446744073709551616",
                                            "9223372036854775808",
                                            "-9223372036854775809",
                                            "99999999999999999999999999",
                                            "1.5",
                                            "1.0",
                                            "1e3",
                                            "-0.0"};
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.method + " " + route.target);
    const std::string before = everyRow();
    for (const auto& n : numbers) {
      EXPECT_TRUE(answers(send(route, replaced(route.numberAt, "%N", n)), undecodable(route))) << n;
    }
    EXPECT_EQ(everyRow(), before) << "a refused body wrote";
  }
}

// Integers at either end of 64 bits decode, and the range of each member a user sends refuses
// them without overflowing; nothing is written.
TEST_F(HostileBodyTest, SixtyFourBitExtremesAreRefusedByTheRanges) {
  struct Case {
    std::string method, body, field;  // the body with %N where the integer goes
    int64_t max;
  };
  // clang-format off
  const Case cases[] = {
      {"POST", R"({"spec":{"name":"web-2","memoryMb":%N}})", "spec.memoryMb", 67108864},
      {"POST", R"({"spec":{"name":"web-2","cpuCores":%N}})", "spec.cpuCores", 4096},
      {"POST", R"({"spec":{"name":"web-2","cpuPercent":%N}})", "spec.cpuPercent", 100},
      {"PUT", R"({"status":{"id":")" + mine.vm + R"(","phase":"DONE","port":%N}})", "status.port", 65535},
  };
  // clang-format on
  const std::string before = everyRow();
  for (const auto& c : cases) {
    for (const int64_t n : {INT64_MIN, INT64_MAX}) {
      const std::string message = "Поле '" + c.field + "' вне допустимого диапазона: от 0 до " +
                                  std::to_string(c.max) + ", получено " + std::to_string(n);
      EXPECT_TRUE(answers(as(alice, c.method, "/api/v1/vm", replaced(c.body, "%N", std::to_string(n))),
                          {400, message}));
    }
  }
  EXPECT_EQ(everyRow(), before) << "a refused body wrote";
}

// JSON null reads as an empty record or list, also with words after it: it gets what an empty
// body of the right shape gets.
TEST_F(HostileBodyTest, NullReadsAsAnEmptyRecordOrList) {
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.method + " " + route.target);
    const std::string empty = route.list ? "[]" : "{}";
    const Answer reference = send(route, empty);
    const bool refused = route.onEmpty.status >= 400;
    if (refused) {
      EXPECT_TRUE(answers(reference, route.onEmpty));
    }
    const std::string before = everyRow();
    EXPECT_EQ(send(route, "null").body, reference.body) << "null";
    EXPECT_EQ(send(route, " null trailing words").body, reference.body) << "null, then words";
    if (refused) {
      EXPECT_EQ(everyRow(), before) << "a refused body wrote";
    }
  }
}

// Texts with bytes that are not UTF-8 read with U+FFFD in their place, and an escaped NUL is a
// character like any other: the route's own checks then refuse them.
TEST_F(HostileBodyTest, TextsWithInvalidUtf8OrNulAreRefusedByTheRoutesOwnChecks) {
  const std::string badUtf8 = "we\xff\xfe";
  const std::string nul = R"(we\u0000b)";
  const std::string vmName = "Имя ВМ 'we\uFFFD\uFFFD' содержит недопустимые символы";
  const std::string loginRule = "login must be 3-32 chars, [A-Za-z0-9_.-]";
  struct Case {
    std::string method, target, body;
    Expected expected;
  };
  const std::string pool = "/api/v1/storage-pool/" + poolID;
  // clang-format off
  const Case cases[] = {
      {"POST", "/api/v1/auth/register", R"({"login":")" + badUtf8 + R"(","password":"secret1"})", {400, loginRule}},
      {"POST", "/api/v1/auth/register", R"({"login":")" + nul + R"(","password":"secret1"})", {400, loginRule}},
      {"POST", "/api/v1/auth/register", R"({"login":"mallory","password":"secret\u00001"})",
       {400, "password must not contain NUL bytes"}},
      {"POST", "/api/v1/auth/login", R"({"login":"alice","password":"secret1)" + badUtf8 + R"("})",
       {401, "invalid credentials"}},
      {"POST", "/api/v1/vm", R"({"spec":{"name":")" + badUtf8 + R"(","memoryMb":64,"cpuCores":1}})",
       {400, vmName, true}},
      {"POST", "/api/v1/vm", R"({"spec":{"name":")" + nul + R"(","memoryMb":64,"cpuCores":1}})",
       {400, "Имя ВМ 'we\\u0000b' содержит недопустимые символы", true}},
      {"PUT", "/api/v1/vm", R"({"status":{"id":")" + mine.vm + badUtf8 + R"(","phase":"DELETING"}})",
       {404, "not found"}},
      {"POST", "/api/v1/disk", R"({"spec":{"name":")" + nul + R"(","sizeGb":1,"poolId":")" + poolID + R"("}})",
       {400, "Имя диска 'we\\u0000b' содержит недопустимые символы", true}},
      {"POST", "/api/v1/attachment",
       R"({"spec":{"vmId":")" + mine.vm + R"(","diskId":")" + mine.disk + nul + R"("}})",
       {400, "text parameter holds a NUL byte"}},
      {"POST", "/api/v1/storage-pool", R"({"name":"fast)" + badUtf8 + R"(","initialPvs":["sda"]})",
       {400, "Имя пула 'fastwe\uFFFD\uFFFD' содержит недопустимые символы", true}},
      {"POST", "/api/v1/storage-pool", R"({"name":"fast","initialPvs":["sda)" + nul + R"("]})",
       {400, "", true}},
      {"POST", pool + ":reduce", R"({"pvId":")" + badUtf8 + R"("})",
       {500, "cannot remove last PV; use DELETE pool instead"}},
      // Each byte that is not UTF-8 counts as the three of U+FFFD against a bound.
      {"POST", "/api/v1/vm", R"({"spec":{"name":"web-2","login":")" + std::string(11, '\xff') + R"("}})",
       {400, "Поле 'spec.login' слишком длинное: не более 32 байт, получено 33"}},
      {"POST", "/api/v1/attachment",
       R"({"spec":{"vmId":")" + mine.vm + R"(","diskId":")" + mine.disk + R"(","deviceName":")" +
           std::string(22, '\xff') + R"("}})",
       {400, "Поле 'spec.deviceName' слишком длинное: не более 64 байт, получено 66"}},
  };
  // clang-format on
  const std::string before = everyRow();
  for (const auto& c : cases) {
    EXPECT_TRUE(answers(as(alice, c.method, c.target, c.body), c.expected))
        << c.method << " " << c.target << " " << c.body;
  }
  EXPECT_EQ(everyRow(), before) << "a refused body wrote";
}

// A route that reads no body answers a hostile one as it answers none.
TEST_F(HostileBodyTest, RoutesThatReadNoBodyIgnoreIt) {
  const std::string garbage = repeated("[", 100'000) + std::string("\0\xff", 2);
  const std::string pool = "/api/v1/storage-pool/" + poolID;
  for (const std::string& target : std::vector<std::string>{
           "/api/v1/vm", "/api/v1/vm/" + mine.vm, "/api/v1/disk", "/api/v1/attachment", "/api/v1/events",
           "/api/v1/block-device", pool, pool + "/physical-volume", "/api/v1/auth/me"}) {
    SCOPED_TRACE(target);
    const Answer plain = as(alice, "GET", target);
    EXPECT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(as(alice, "GET", target, garbage).body, plain.body);
  }
  const Answer listed = agent("GET", "/api/v1/vm/compute/all");
  EXPECT_EQ(call("GET", "/api/v1/vm/compute/all", garbage, {{"X-Service-Token", "agent-token"}}).body,
            listed.body);
  EXPECT_EQ(as(alice, "DELETE", "/api/v1/attachment/" + mine.attachment, garbage).status, 200);
  EXPECT_EQ(as(alice, "POST", "/api/v1/auth/logout", garbage).body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(as(alice, "GET", "/api/v1/auth/me").status, 401) << "the session ended";
}

}  // namespace
}  // namespace zarn::api
