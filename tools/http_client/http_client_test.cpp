/*
 * Tests the HTTP client against raw loopback sockets instead of a real server. `SilentServer`
 * listens but never accepts, so a connection and its request land in the kernel backlog while the
 * answer never comes. `ScriptedServer` accepts one connection on its own thread and records the
 * request head. It then writes, in order, each piece the test queues, and an empty piece closes
 * the connection. The tests cover the overall deadline, streamed bodies under both
 * connection-close and chunked framing, a refused stream's full body, and server URL parsing.
 */
#include "tools/http_client/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace zarn::httpclient {
namespace {

using namespace std::chrono_literals;

// A loopback socket that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address leaves port 0, so the kernel picks a free port, which `getsockname` reads
    // back.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The kernel completes the handshake without `accept`, so the client's connect and write
    // succeed and only its read waits.
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// A loopback server that takes one connection, reads its request head and then writes what the
// test hands it, piece by piece, closing it when told.
class ScriptedServer {
 public:
  // `thread_` is declared last, so `serve` starts only after the listener, mutex and queue exist.
  ScriptedServer() : thread_([this] { serve(); }) {}
  ~ScriptedServer() {
    // The empty piece ends `serve`'s loop, so `join` can return.
    close();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }

  void send(std::string bytes) {
    std::lock_guard lock(mu_);
    pieces_.push_back(std::move(bytes));
    cv_.notify_all();
  }
  // An empty string is the close signal, so an empty piece can never be sent as data.
  void close() { send({}); }
  // The request head it read, once it read one.
  std::string request() {
    std::unique_lock lock(mu_);
    // After 5 s without a head, this returns whatever `request_` holds, which is empty.
    cv_.wait_for(lock, 5s, [this] { return requestRead_; });
    return request_;
  }

 private:
  struct Listener {
    Listener() {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      listen(fd, 1);
      socklen_t len = sizeof addr;
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      portNumber = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    uint16_t port() const { return portNumber; }
    int fd;
    uint16_t portNumber;
  };

  void serve() {
    const int conn = accept(listener_.fd, nullptr, nullptr);
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && recv(conn, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard lock(mu_);
      request_ = head;
      requestRead_ = true;
      cv_.notify_all();
    }
    for (;;) {
      std::unique_lock lock(mu_);
      // Pieces may be queued before the connection is accepted and are written in queue order.
      cv_.wait(lock, [this] { return !pieces_.empty(); });
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      lock.unlock();
      if (piece.empty()) break;
      (void)::send(conn, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    ::close(conn);
  }

  Listener listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  std::string request_;
  bool requestRead_ = false;
  std::thread thread_;
};

// A server that hangs costs one timeout: the limit holds for the whole request, which
// synchronous socket calls would not honour.
TEST(HttpClientTest, GivesUpOnAServerThatNeverAnswers) {
  SilentServer server;
  HttpClient client({"127.0.0.1", server.port()}, {}, 300ms);
  const auto start = std::chrono::steady_clock::now();
  auto response = client.send("GET", "/api/v1/vm/compute/all");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  // Connect and write succeed against the backlog, so it is the read that runs into the deadline.
  EXPECT_TRUE(response.error().message().starts_with("read: ")) << response.error().message();
  // The 250 ms lower bound leaves slack for the timer. The 3 s upper bound shows the call did not
  // hang.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

// The body of a streamed answer comes as it is sent, whatever its framing, and a read that
// waits in vain leaves the connection as it was.
TEST(HttpClientTest, ReadsAStreamedAnswerAsItComesUntilTheServerEndsIt) {
  const struct {
    const char* framing;
    std::string head, first, second;
  } cases[] = {
      {"until the connection closes", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n",
       "data: one\n\n", "data: two\n\n"},
      {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
       "b\r\ndata: one\n\n\r\n", "b\r\ndata: two\n\n\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    HttpClient client({"127.0.0.1", server.port()}, {{"Authorization", "Bearer t"}}, 5s);
    // The head is queued before `openStream` so that its header read can finish.
    server.send(c.head);
    auto stream = client.openStream("/api/v1/changes", {{"Last-Event-ID", "7"}});
    ASSERT_TRUE(stream) << c.framing << ": " << stream.error().message();
    EXPECT_EQ(stream->head().status, 200) << c.framing;
    const std::string request = server.request();
    EXPECT_TRUE(request.starts_with("GET /api/v1/changes HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Authorization: Bearer t\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Last-Event-ID: 7\r\n"), std::string::npos) << request;

    // With nothing sent, a 50 ms read returns "" rather than an error. `value_or` turns an error
    // into a mismatch.
    EXPECT_EQ(stream->read(50ms).value_or("broken"), "") << c.framing << ": nothing yet";
    std::string body;
    auto readTo = [&](std::size_t size) {
      while (body.size() < size) {
        auto more = stream->read(5s);
        // An empty result means the 5 s ran out, which counts as a failure here.
        if (!more || more->empty()) return false;
        body += *more;
      }
      return true;
    };
    server.send(c.first);
    ASSERT_TRUE(readTo(11)) << c.framing;
    EXPECT_EQ(body, "data: one\n\n") << c.framing << ": each piece as it comes";
    server.send(c.second);
    ASSERT_TRUE(readTo(22)) << c.framing;
    EXPECT_EQ(body, "data: one\n\ndata: two\n\n") << c.framing;
    server.close();
    std::optional<Error> end;
    // A read may still bring framing or an empty result before the end shows, so up to three reads
    // are allowed.
    for (int reads = 0; reads < 3 && !end; ++reads) {
      auto more = stream->read(5s);
      if (!more) end = more.error();
    }
    EXPECT_TRUE(end) << c.framing << ": the end is told";
  }
}

TEST(HttpClientTest, AStreamThatIsRefusedComesWithItsWholeAnswer) {
  ScriptedServer server;
  HttpClient client({"127.0.0.1", server.port()}, {}, 5s);
  const std::string body = R"({"error":"Too Many Requests","message":"too many"})";
  // The head and the first 10 body bytes go in one piece and the rest in another, so `openStream`
  // has to gather the body over several reads.
  server.send("HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  server.send(body.substr(10));
  auto stream = client.openStream("/api/v1/changes", {});
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(stream->head().status, 429);
  EXPECT_EQ(stream->head().body, body);
  EXPECT_EQ(errorMessageOf(stream->head()), "too many");
  // Once the refused answer's whole body is in, any further read is an error.
  EXPECT_FALSE(stream->read(1s));
}

TEST(HttpClientTest, ReadsOnlyPlainHttpServerURLs) {
  // The trailing slash is accepted and dropped.
  auto url = parseServerURL("http://127.0.0.1:8080/");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 8080);
  for (const char* bad :
       {"https://127.0.0.1:8080", "http://127.0.0.1", "http://:8080", "http://h:0", "h:1"}) {
    EXPECT_FALSE(parseServerURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace zarn::httpclient
