/*
 * Starts a real Server on a loopback port with short body timeouts and runs it on its own thread.
 * SetUp registers a user and stores a pool so that every body route has a caller and a target. The
 * test sends each hostile framing to each route on a fresh client, then checks that a new client
 * is still served. It compares a snapshot of all stored rows taken before the loop with one taken
 * at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/api/transport/server.h"
#include "internal/testsupport/http_client.h"

namespace zarn::api::transport {
namespace {

using namespace std::chrono_literals;
using testsupport::TestClient;

// Well past the server's 3 s body deadline, so waitClosed fails only if the server never cuts the
// connection.
constexpr auto kWaitLimit = 20s;
constexpr std::size_t kMiB = 1024 * 1024;

// Bodies that only the HTTP server sees whole, sent over a socket to every route that reads a
// body, with the server's own size limits and the real router: bodies past the limit, lengths
// that lie, chunked bodies. Each is answered in the error form or cut off, none writes anything,
// and the server goes on serving. What the body says is the business of api/hostile_body_test.
class HostileTransportTest : public AllRoutesTest {
 protected:
  struct BodyRoute {
    std::string method, target;
    std::string credential;  // a header line
  };

  void SetUp() override {
    AllRoutesTest::SetUp();
    alice = registerUser("alice");
    poolID = savePool("DONE").ID;
    server = std::make_unique<Server>(
        ServerOptions{.address = "127.0.0.1:0", .bodyStallTimeout = 300ms, .bodyTimeout = 3s}, router);
    ASSERT_TRUE(server->listen());
    // serve() blocks until shutdown, so it runs on its own thread; TearDown stops it and waits for
    // that thread.
    serving = std::async(std::launch::async, [this] { return server->serve(); });
  }

  void TearDown() override {
    // Nothing to stop when SetUp failed before the server was made.
    if (!server) return;
    (void)server->shutdown(5s);
    serving.wait();
  }

  std::uint16_t port() const { return server->port(); }

  std::vector<BodyRoute> routes() const {
    // User routes carry alice's bearer token, agent routes the service token, and the two auth
    // routes carry none.
    const std::string user = "Authorization: Bearer " + alice, agent = "X-Service-Token: agent-token";
    const std::string pool = "/api/v1/storage-pool/" + poolID;
    return {
        {"POST", "/api/v1/auth/register", ""},
        {"POST", "/api/v1/auth/login", ""},
        {"POST", "/api/v1/vm", user},
        {"PUT", "/api/v1/vm", user},
        {"PUT", "/api/v1/vm/compute/all", agent},
        {"POST", "/api/v1/disk", user},
        {"PUT", "/api/v1/disk/bs/all", agent},
        {"POST", "/api/v1/attachment", user},
        {"PUT", "/api/v1/attachment/compute/all", agent},
        {"POST", "/api/v1/storage-pool", user},
        {"POST", pool + ":extend", user},
        {"POST", pool + ":reduce", user},
        {"PUT", "/api/v1/storage-pool/bs/all", agent},
        {"PUT", "/api/v1/physical-volume/bs/all", agent},
        {"PUT", "/api/v1/block-device/_inventory", agent},
    };
  }

  // The request line and header fields of `route`, with `framing` ("Content-Length: 5") last.
  static std::string head(const BodyRoute& route, const std::string& framing) {
    std::string out = route.method + " " + route.target + " HTTP/1.1\r\nHost: test\r\n";
    if (!route.credential.empty()) out += route.credential + "\r\n";
    // The framing line's own CRLF followed by an empty line ends the header.
    return out + "Content-Type: application/json\r\n" + framing + "\r\n\r\n";
  }
  static std::string chunked(const std::vector<std::string>& chunks) {
    std::string out;
    for (const auto& c : chunks) {
      char size[32];
      // Chunk sizes are hex: a 1 MiB chunk is announced as "100000".
      std::snprintf(size, sizeof size, "%zx\r\n", c.size());
      out += size + c + "\r\n";
    }
    // The zero-size chunk and the empty trailer end the body.
    return out + "0\r\n\r\n";
  }

  // The server still answers a new client.
  bool serves() {
    TestClient client(port());
    auto health = client.roundTrip(testsupport::httpRequest("GET", "/healthz"));
    return health && health->status == 200;
  }

  std::string alice, poolID;
  std::unique_ptr<Server> server;
  std::future<Status> serving;
};

std::string errorJSON(int status, const std::string& reason, const std::string& message) {
  return R"({"error":")" + reason + R"(","message":")" + message + R"(","status":)" + std::to_string(status) +
         "}\n";
}

// What the route's decoder says of a body cut short: "invalid json", with or without its text.
bool refusedAsUndecodable(const std::optional<testsupport::HTTPResponse>& res) {
  // Only the prefix is checked, because the decoder may add its own detail to the message.
  return res && res->status == 400 &&
         res->body.starts_with(R"({"error":"Bad Request","message":"invalid json)");
}

TEST_F(HostileTransportTest, OversizedLyingAndChunkedBodiesAreRefusedAndWriteNothing) {
  const std::string tooLarge = errorJSON(413, "Request Entity Too Large", "request body too large");
  const std::string body = R"({"spec":{"name":"web-9","memoryMb":64,"cpuCores":1}})";
  const std::string mebibyte(kMiB, ' ');
  const std::string stored = everyRow();
  for (const auto& route : routes()) {
    SCOPED_TRACE(route.method + " " + route.target);
    {
      SCOPED_TRACE("9 MiB declared: refused on its header, after the first MiB");
      TestClient client(port());
      // Only 1 MiB follows the header, so an answer shows the server refused on the declared
      // length instead of waiting for the other 8 MiB.
      auto res = client.roundTrip(head(route, "Content-Length: " + std::to_string(9 * kMiB)) + mebibyte);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 413);
      EXPECT_EQ(res->body, tooLarge);
    }
    {
      SCOPED_TRACE("9 MiB in chunks of 1 MiB: refused at the ninth");
      TestClient client(port());
      std::string eight = chunked(std::vector<std::string>(8, mebibyte));
      // Drops the 5-byte "0\r\n\r\n" terminator and leaves 8 whole 1 MiB chunks, so that the ninth
      // chunk is announced but none of its bytes are sent.
      eight.resize(eight.size() - 5);  // without the last chunk
      auto res = client.roundTrip(head(route, "Transfer-Encoding: chunked") + eight + "100000\r\n");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 413);
      EXPECT_EQ(res->body, tooLarge);
    }
    {
      SCOPED_TRACE("a length shorter than the body: the rest is no request");
      TestClient client(port());
      // The first 10 bytes, {"spec":{", reach the route as a truncated body. The rest, beginning
      // name":"web-9", is parsed as the next request.
      ASSERT_TRUE(client.send(head(route, "Content-Length: 10") + body));
      EXPECT_TRUE(refusedAsUndecodable(client.readResponse()));
      auto rest = client.readResponse();
      ASSERT_TRUE(rest);
      // That leftover text is no request line, so the parser refuses it with 400.
      EXPECT_EQ(rest->status, 400);
    }
    for (const std::string length :
         {"Content-Length: 18446744073709551616", "Content-Length: -1", "Content-Length: 1.5",
          "Content-Length: 0x10", "Content-Length: 5\r\nContent-Length: 6"}) {
      SCOPED_TRACE("a length that is no length: " + length);
      TestClient client(port());
      auto res = client.roundTrip(head(route, length) + body);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
    }
    {
      SCOPED_TRACE("a length longer than the body, then silence: cut off unanswered");
      TestClient client(port());
      // The 10 promised bytes never come, so the stall timeout closes the connection without
      // writing an answer.
      ASSERT_TRUE(client.send(head(route, "Content-Length: " + std::to_string(body.size() + 10)) + body));
      EXPECT_TRUE(client.waitClosed(kWaitLimit));
    }
    {
      SCOPED_TRACE("a chunked body cut short, then silence: cut off unanswered");
      TestClient client(port());
      // 0x40 announces 64 bytes but only 20 are sent.
      ASSERT_TRUE(client.send(head(route, "Transfer-Encoding: chunked") + "40\r\n" + body.substr(0, 20)));
      EXPECT_TRUE(client.waitClosed(kWaitLimit));
    }
    {
      SCOPED_TRACE("chunks of bad framing");
      TestClient client(port());
      auto res =
          client.roundTrip(head(route, "Transfer-Encoding: chunked") + "zz\r\n" + body + "\r\n0\r\n\r\n");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
    }
    // These bodies are well framed, so they reach the route's decoder, and the connection stays
    // open for another request on the same client.
    for (const auto& [name, chunks] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"truncated JSON in chunks", {body.substr(0, 9), body.substr(9, 9)}},
             {"100,000 nested arrays in chunks", {std::string(100'000, '['), std::string(100'000, ']')}},
             {"NUL bytes in chunks", {std::string("[\0", 2), std::string("\0]", 2)}}}) {
      SCOPED_TRACE(name);
      TestClient client(port());
      EXPECT_TRUE(refusedAsUndecodable(
          client.roundTrip(head(route, "Transfer-Encoding: chunked") + chunked(chunks))));
      auto next = client.roundTrip(testsupport::httpRequest("GET", "/healthz"));
      ASSERT_TRUE(next) << "the connection goes on after a refused body";
      EXPECT_EQ(next->body, "ok");
    }
    // After each route, a new client still gets an answer.
    ASSERT_TRUE(serves());
  }
  // No refused body may change what is stored.
  EXPECT_EQ(everyRow(), stored) << "a refused body wrote";
}

}  // namespace
}  // namespace zarn::api::transport
