#include "internal/api/transport/server.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/api/new_router.h"
#include "internal/testsupport/event_stream.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api::transport {
namespace {

using namespace std::chrono_literals;
using testsupport::httpRequest;
using testsupport::HttpResponse;
using testsupport::TestClient;

// Bounds every wait, so a failing test ends instead of hanging; a passing one returns as soon as
// its condition holds.
constexpr auto kWaitLimit = 10s;

// A one-shot signal between a handler and the test.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    // The latch stays open, so a wait that begins after open() returns at once and the order of
    // handler and test does not matter.
    open_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = kWaitLimit) {
    std::unique_lock lock(mutex_);
    // False when the limit passes without open().
    return changed_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Counts the handlers inside a section and the most that were ever inside at once.
class Occupancy {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    // inside_ is raised before the comparison, so the peak counts the handler that just entered.
    peak_ = std::max(peak_, ++inside_);
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --inside_;
  }
  bool waitInside(int n) {
    std::unique_lock lock(mutex_);
    // Waits for exactly n, not at least n.
    return changed_.wait_for(lock, kWaitLimit, [&] { return inside_ == n; });
  }
  int peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int peak_ = 0;
};

// A streamed body that the test feeds through its sink, with a heartbeat every 20 ms.
class TestStream : public BodyStream {
 public:
  void open(std::shared_ptr<StreamSink> sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
    changed_.notify_all();
  }
  // Atomic, as the server calls this from its own thread without the mutex.
  void drained() override { drains_++; }
  void ended(StreamEnd why) override {
    std::lock_guard lock(mutex_);
    end_ = why;
    // Dropping the sink on the end lets go of it; a waitOpen after this waits the whole limit and
    // returns null.
    sink_.reset();
    changed_.notify_all();
  }
  Heartbeat heartbeat() const override {
    // A line starting with ':' is an event-stream comment, which the client counts as a heartbeat
    // rather than an event.
    return {20ms, std::make_shared<const std::string>(": keep-alive\n\n")};
  }

  std::shared_ptr<StreamSink> waitOpen() {
    std::unique_lock lock(mutex_);
    // Null when no sink arrived within the limit, which the tests check.
    changed_.wait_for(lock, kWaitLimit, [this] { return sink_ != nullptr; });
    return sink_;
  }
  std::optional<StreamEnd> waitEnded() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitLimit, [this] { return end_.has_value(); });
    return end_;
  }
  int drains() const { return drains_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<StreamSink> sink_;
  std::optional<StreamEnd> end_;
  std::atomic<int> drains_{0};
};

// Routes whose handlers let a test hold a request in progress, fail it or echo its body.
struct TestRoutes : Mounter {
  Latch slowEntered, slowRelease;
  Occupancy hashing;
  Latch hashRelease;
  Latch stuckEntered;
  std::atomic<bool> stuckSawCancel{false};
  std::mutex streamsMutex;
  std::vector<std::shared_ptr<TestStream>> streams;

  // The stream the n-th request to /stream got (from 0), once it was asked for.
  std::shared_ptr<TestStream> stream(std::size_t n) {
    // Polls each millisecond, as the handler records its stream without signalling.
    for (auto until = std::chrono::steady_clock::now() + kWaitLimit;
         std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(streamsMutex);
        if (streams.size() > n) return streams[n];
      }
      std::this_thread::sleep_for(1ms);
    }
    return nullptr;
  }

  void Mount(Router& router) override {
    Router r = router.route("/api/v1/test");
    r.get("/slow", [this](Request&, Response& res) {
      slowEntered.open();
      // Holds a worker thread until the test releases it; TearDown opens this latch too.
      slowRelease.wait();
      res.write("slow done");
    });
    r.get("/stuck", [this](Request& req, Response&) {
      stuckEntered.open();
      // Returns only once the request's context is done, which in the shutdown test comes from the
      // shutdown running out of time.
      req.context().wait();
      stuckSawCancel = req.context().done();
    });
    r.post(
        "/hash",
        [this](Request&, Response& res) {
          hashing.enter();
          hashRelease.wait();
          hashing.leave();
          res.write("hashed");
        },
        Blocking::CpuBound);
    r.get("/throw", [](Request&, Response&) { throw std::runtime_error("handler fault"); });
    r.put("/nothing", [](Request&, Response& res) {
      // 204 allows no body, so the text written next never reaches the wire.
      res.setStatus(204);
      res.write("never sent");
    });
    r.post("/echo", [](Request& req, Response& res) {
      // The length prefix shows exactly what arrived: a body "abc" answers "3:abc".
      res.write(std::to_string(req.body().size()) + ":" + req.body());
    });
    r.get("/stream", [this](Request&, Response& res) {
      auto stream = std::make_shared<TestStream>();
      res.headers().set("Content-Type", "text/event-stream");
      res.setBodyStream(stream);
      // Recorded after the stream is set on the response, so stream(n) hands out only streams that
      // will be opened.
      std::lock_guard lock(streamsMutex);
      streams.push_back(stream);
    });
  }
};

// Sends `request` on a connection of its own and expects the JSON error answer, then the close.
void expectRefusal(std::uint16_t port, std::string_view request, int status, std::string_view errorJson) {
  TestClient client(port);
  auto res = client.roundTrip(request);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, status);
  EXPECT_EQ(res->header("Content-Type"), "application/json");
  // Error bodies end with a newline after the JSON.
  EXPECT_EQ(res->body, std::string(errorJson) + "\n");
  EXPECT_TRUE(client.waitClosed(kWaitLimit));
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    // Port 0 picks a free port; listening before serve() lets port_ be read at once.
    options.address = "127.0.0.1:0";
    server_ = std::make_unique<Server>(options, NewRouter(nullptr, {&routes_}));
    ASSERT_TRUE(server_->listen());
    port_ = server_->port();
    // serve() blocks until a shutdown begins, so it runs on a thread of its own.
    serving_ = std::async(std::launch::async, [this] { return server_->serve(); });
  }

  void TearDown() override {
    // Released before the shutdown, so a held handler finishes instead of keeping the shutdown
    // waiting its full 5 seconds.
    routes_.slowRelease.open();
    routes_.hashRelease.open();
    if (!server_) return;
    (void)server_->shutdown(5s);
    serving_.wait();
  }

  TestRoutes routes_;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::future<Status> serving_;
};

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  start();
  TestClient client(port_);
  ASSERT_TRUE(client.connected());

  auto health = client.roundTrip(httpRequest("GET", "/healthz"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
  // An HTTP/1.1 keep-alive answer carries no Connection header.
  EXPECT_EQ(health->header("Content-Length"), "2");
  EXPECT_EQ(health->header("Connection"), "");

  // Each answer must be framed exactly, or the ones after it are misread.
  ASSERT_TRUE(client.send(httpRequest("POST", "/api/v1/test/echo", {}, "abc") +
                          httpRequest("HEAD", "/healthz") + httpRequest("PUT", "/api/v1/test/nothing") +
                          httpRequest("POST", "/api/v1/test/echo", {"Expect: 100-continue"}, "de")));
  auto echo = client.readResponse();
  // The HEAD to /healthz gets 405, since only GET is routed there, with Allow: GET.
  auto head = client.readResponse(true);
  auto nothing = client.readResponse();
  // The Expect: 100-continue request gets an interim 100 before its own answer.
  auto cont = client.readResponse();
  auto echo2 = client.readResponse();
  ASSERT_TRUE(echo && head && nothing && cont && echo2);
  EXPECT_EQ(echo->body, "3:abc");
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->header("Allow"), "GET");
  EXPECT_EQ(nothing->status, 204);
  // A 204 gets no Content-Length, since statusAllowsBody is false for it.
  EXPECT_EQ(nothing->header("Content-Length"), "");
  EXPECT_EQ(cont->status, 100);
  EXPECT_EQ(echo2->body, "2:de");

  // HTTP/1.0 without keep-alive is answered, then the connection closes.
  ASSERT_TRUE(client.send("GET /healthz HTTP/1.0\r\n\r\n"));
  auto old = client.readResponse();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->body, "ok");
  EXPECT_TRUE(client.waitClosed(kWaitLimit)) << "HTTP/1.0 without keep-alive closes after the answer";
}

TEST_F(ServerTest, HandlerFaultAnswers500AndTheConnectionKeepsServing) {
  start();
  // stderr goes to an in-memory file while the faulting request runs, so whatever is written about
  // the fault stays out of the test's output; it is restored before the checks.
  const int savedStderr = dup(STDERR_FILENO);
  const int sink = memfd_create("stderr", MFD_CLOEXEC);
  dup2(sink, STDERR_FILENO);
  TestClient client(port_);
  auto fault = client.roundTrip(httpRequest("GET", "/api/v1/test/throw"));
  auto next = client.roundTrip(httpRequest("GET", "/healthz"));
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(sink);

  ASSERT_TRUE(fault && next);
  EXPECT_EQ(fault->status, 500);
  // The 500 carries no body.
  EXPECT_EQ(fault->body, "");
  EXPECT_EQ(next->status, 200);
}

TEST_F(ServerTest, BlockingHandlerDoesNotStallOtherConnections) {
  // With one I/O thread, a handler blocking on it would leave the other connection unanswered.
  start({.ioThreads = 1, .maxWorkers = 4});
  TestClient slow(port_);
  ASSERT_TRUE(slow.send(httpRequest("GET", "/api/v1/test/slow")));
  ASSERT_TRUE(routes_.slowEntered.wait());

  TestClient other(port_);
  auto echo = other.roundTrip(httpRequest("POST", "/api/v1/test/echo", {}, "x"));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "1:x");

  routes_.slowRelease.open();
  auto done = slow.readResponse();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "slow done");
}

TEST_F(ServerTest, CpuBoundHandlersRunOnABoundedPoolOfTheirOwn) {
  // Three hash requests and two CPU-bound threads: two run, the third waits, and the one blocking
  // worker stays free.
  start({.maxWorkers = 1, .cpuWorkers = 2});
  // More of them than either pool has threads: one waits for a CPU-bound thread.
  std::vector<std::unique_ptr<TestClient>> hashing;
  for (int i = 0; i < 3; ++i) {
    hashing.push_back(std::make_unique<TestClient>(port_));
    ASSERT_TRUE(hashing.back()->send(httpRequest("POST", "/api/v1/test/hash")));
  }
  // Waits for exactly two inside; the third is queued.
  ASSERT_TRUE(routes_.hashing.waitInside(2));

  TestClient other(port_);
  auto echo = other.roundTrip(httpRequest("POST", "/api/v1/test/echo", {}, "x"));
  ASSERT_TRUE(echo) << "the worker pool's one thread is free for other requests";
  EXPECT_EQ(echo->body, "1:x");

  routes_.hashRelease.open();
  for (auto& client : hashing) {
    auto hashed = client->readResponse();
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->body, "hashed");
  }
  // The peak shows the third never ran beside the other two.
  EXPECT_EQ(routes_.hashing.peak(), 2) << "never more at once than the pool has threads";
}

TEST_F(ServerTest, RequestHeadersMustArriveWithinTheHeaderLimitWhichBodiesOutlive) {
  const auto limit = 300ms;
  start({.headerTimeout = limit});
  struct Case {
    std::string name;
    std::string firstRequest;  // answered before the wait begins
    std::string partial;
  };
  const Case cases[] = {
      {"half a header", "", "GET /healthz HTTP/1.1\r\nHost: test\r\n"},
      {"nothing at all", "", ""},
      {"idle after a kept-alive request", httpRequest("GET", "/healthz"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    if (!c.firstRequest.empty()) {
      // The kept-alive case answers one request first, so the wait for the next header starts
      // after that answer.
      ASSERT_TRUE(client.roundTrip(c.firstRequest));
    }
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(c.partial));
    EXPECT_TRUE(client.waitClosed(kWaitLimit));
    // 50 ms of slack for timer and scheduling granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - began, limit - 50ms);
  }

  // The body's sender outlives the header limit: once a connection that sent only half a
  // header at the same moment has been cut, the body is sent and still answered.
  TestClient bodySender(port_);
  // The header is complete and the body pending, so the header time-out no longer applies to this
  // connection.
  ASSERT_TRUE(bodySender.send("POST /api/v1/test/echo HTTP/1.1\r\nHost: test\r\nContent-Length: 4\r\n\r\n"));
  TestClient reference(port_);
  ASSERT_TRUE(reference.send("GET /healthz HTTP/1.1\r\n"));
  // Both connections' headers began together, so once this one is cut, bodySender's header limit
  // has passed as well.
  ASSERT_TRUE(reference.waitClosed(kWaitLimit));
  ASSERT_TRUE(bodySender.send("late"));
  auto echo = bodySender.readResponse();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "4:late");
}

TEST_F(ServerTest, BodyOverTheLimitGets413WithAJsonErrorBody) {
  start({.bodyLimit = 1024});
  // One byte past the 1024 limit.
  const std::string big(1025, 'b');
  std::string chunked = "POST /api/v1/test/echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hex 200 is 512: three chunks make 1536 bytes, past the limit though each chunk alone is below
  // it.
  for (int i = 0; i < 3; ++i) chunked += "200\r\n" + std::string(512, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"declared length", httpRequest("POST", "/api/v1/test/echo", {}, big)},
      {"declared length, waiting to continue",
       "POST /api/v1/test/echo HTTP/1.1\r\nHost: test\r\nExpect: 100-continue\r\nContent-Length: "
       "5000\r\n\r\n"},
      {"chunked", chunked},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    expectRefusal(port_, request, 413,
                  R"({"error":"Request Entity Too Large","message":"request body too large","status":413})");
  }
  TestClient client(port_);
  // A body of exactly the limit is accepted.
  auto atLimit = client.roundTrip(httpRequest("POST", "/api/v1/test/echo", {}, std::string(1024, 'a')));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(atLimit->status, 200);
}

// A request's head with a declared body length and none of the body.
std::string postHead(std::size_t length) {
  return "POST /api/v1/test/echo HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

constexpr std::string_view kChunkedHead =
    "POST /api/v1/test/echo HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST_F(ServerTest, BodiesThatStallOrOutlastTheirDeadlineAreClosed) {
  const auto stall = 300ms;
  const auto deadline = 1500ms;
  start({.bodyStallTimeout = stall, .bodyTimeout = deadline});
  struct Case {
    std::string name;
    std::string sent;
    std::chrono::milliseconds drip;  // a byte this often after `sent`; zero for none
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"declared length, nothing of the body", postHead(10), 0ms, stall},
      {"declared length, part of the body", postHead(10) + "abc", 0ms, stall},
      {"chunked, inside a chunk", std::string(kChunkedHead) + "a\r\nabc", 0ms, stall},
      {"a byte now and then, each within the stall limit", postHead(1000), 100ms, deadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(c.sent));
    const bool drips = c.drip > 0ms;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - began < kWaitLimit) {
      // Without a drip, one wait covers the whole limit; with one, each wait lasts one drip and a
      // byte follows it; a send that fails counts as closed too.
      closed = client.waitClosed(drips ? c.drip : kWaitLimit) || (drips && !client.send("x"));
    }
    EXPECT_TRUE(closed);
    // A stalled body is cut after the stall limit; one dripping within it lasts until the 1500 ms
    // deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - began, c.limit - 50ms);
  }
}

TEST_F(ServerTest, LargeBodiesArrivingInPartsAreServedOneAfterTheOther) {
  // The budget holds exactly one body at the limit: each must be charged no more than its
  // length and given back once answered.
  const std::size_t limit = 1000 * 1024;
  const auto stall = 300ms;
  // bodyLimit equals the budget, so a body charged more than its length, or not given back, would
  // get 503 in the second round.
  start({.bodyStallTimeout = stall, .bodyLimit = limit, .bodyMemoryLimit = limit});
  const std::string part(limit / 4, 'p');
  TestClient client(port_);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(client.send(postHead(limit)));
    // Parts go out 150 ms apart, each gap within the 300 ms stall limit but 600 ms in all; with
    // the parser's growth capped at the declared length, the charge stays at or under 1024000
    // bytes whatever sizes the reads come in.
    for (int i = 0; i < 4; ++i) {  // together longer than the stall limit
      std::this_thread::sleep_for(stall / 2);
      ASSERT_TRUE(client.send(part));
    }
    auto res = client.readResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The answer is "1024000:" and the body: seven digits, the colon and the limit.
    EXPECT_EQ(res->body.size(), std::to_string(limit).size() + 1 + limit);
  }
}

TEST_F(ServerTest, BodiesPastTheMemoryBudgetGet503WithAJsonErrorBody) {
  const std::size_t held = 200 * 1024;
  // The held 200 KiB body leaves 56 KiB of the 256 KiB budget, so a 100 KiB body must be refused.
  start({.bodyMemoryLimit = 256 * 1024});
  // A body holds its share of the budget until its handler is done.
  TestClient holder(port_);
  ASSERT_TRUE(holder.send(httpRequest("GET", "/api/v1/test/slow", {}, std::string(held, 'h'))));
  ASSERT_TRUE(routes_.slowEntered.wait());

  std::string chunked(kChunkedHead);
  // Hex 19000 is 102400 bytes, the same 100 KiB as the declared-length case.
  chunked += "19000\r\n" + std::string(0x19000, 'c') + "\r\n0\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"declared length", httpRequest("POST", "/api/v1/test/echo", {}, std::string(100 * 1024, 'd'))},
      {"chunked", chunked},
  };
  testsupport::LogCapture log;
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    expectRefusal(
        port_, request, 503,
        R"({"error":"Service Unavailable","message":"too many request bodies in progress","status":503})");
  }
  auto logged = log.lines("request refused");
  // One log line for each refused request.
  ASSERT_EQ(logged.size(), 2u) << log.text();
  EXPECT_NE(logged[0].find("level=ERROR msg=\"request refused\" status=503 err=\"too many request bodies in progress\""),
            std::string::npos)
      << logged[0];

  routes_.slowRelease.open();
  auto done = holder.readResponse();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, "slow done");
  TestClient after(port_);
  auto res = after.roundTrip(httpRequest("POST", "/api/v1/test/echo", {}, std::string(held, 'a')));
  ASSERT_TRUE(res);
  // With the held body answered and its share returned, 200 KiB now fits.
  EXPECT_EQ(res->status, 200) << "the answered body gave its share back";
}

TEST_F(ServerTest, MalformedRequestsGet400AndAreClosed) {
  start();
  // A bad percent escape, a target without a leading slash, and a line that is no request at all.
  for (const char* request : {"GET /api/v1/vm/%zz HTTP/1.1\r\nHost: test\r\n\r\n",
                              "GET healthz HTTP/1.1\r\n\r\n", "NOT A REQUEST\r\n\r\n"}) {
    SCOPED_TRACE(request);
    TestClient client(port_);
    auto res = client.roundTrip(request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(client.waitClosed(kWaitLimit));
  }
}

TEST_F(ServerTest, BodiesFramedByAnythingButChunkedOrALengthGet400AndNothingAfterIsServed) {
  start();
  const std::string next = httpRequest("GET", "/healthz");
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string name;
    std::string fields;
    std::string body;  // what a server that misreads the framing might take for a second request
    int status;
  };
  // Each body is followed by a valid request, so a server that misread the framing would answer a
  // second time; a refused request must get no second answer.
  const Case cases[] = {
      {"gzip", "Host: t\r\nTransfer-Encoding: gzip\r\n", next, 400},
      {"identity", "Host: t\r\nTransfer-Encoding: identity\r\n", next, 400},
      {"gzip, chunked", "Host: t\r\nTransfer-Encoding: gzip, chunked\r\n", chunks, 400},
      {"gzip and chunked in two fields",
       "Host: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks, 400},
      {"gzip and a length", "Host: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello", 400},
      {"chunked and a length", "Host: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunks, 400},
      {"a length and chunked", "Host: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunks, 400},
      {"HTTP/1.1 without Host", "Content-Length: 5\r\n", "hello", 400},
      {"chunked", "Host: t\r\nTransfer-Encoding: chunked\r\n", chunks, 200},
      {"chunked in other case, with spaces", "Host: t\r\nTransfer-Encoding:  Chunked \r\n", chunks, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port_);
    auto res = client.roundTrip("POST /api/v1/test/echo HTTP/1.1\r\n" + c.fields + "\r\n" + c.body + next);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    auto after = client.readResponse();
    if (c.status == 200) {
      EXPECT_EQ(res->body, "5:hello");
      ASSERT_TRUE(after);
      EXPECT_EQ(after->body, "ok");
      continue;
    }
    EXPECT_FALSE(after) << "served " << after->status << " after the refused request";
    EXPECT_TRUE(client.waitClosed(kWaitLimit));
  }
}

TEST_F(ServerTest, ShutdownFinishesRequestsInProgressAndClosesIdleConnections) {
  start();
  TestClient idle(port_);
  ASSERT_TRUE(idle.roundTrip(httpRequest("GET", "/healthz")));
  TestClient busy(port_);
  ASSERT_TRUE(busy.send(httpRequest("GET", "/api/v1/test/slow")));
  ASSERT_TRUE(routes_.slowEntered.wait());

  auto shutdown = std::async(std::launch::async, [this] { return server_->shutdown(10s); });
  // New connections are refused once the acceptor is closed.
  EXPECT_TRUE(testsupport::waitRefused(port_, kWaitLimit));
  EXPECT_TRUE(idle.waitClosed(kWaitLimit));
  EXPECT_EQ(serving_.wait_for(kWaitLimit), std::future_status::ready);
  // The shutdown is still waiting for the held handler.
  EXPECT_EQ(shutdown.wait_for(0s), std::future_status::timeout) << "waits for the request in progress";

  routes_.slowRelease.open();
  auto res = busy.readResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "slow done");
  // An answer given during a shutdown closes its connection.
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(busy.waitClosed(kWaitLimit));
  EXPECT_TRUE(shutdown.get());
  const Status served = serving_.get();
  ASSERT_FALSE(served);
  EXPECT_TRUE(is(served.error(), ErrServerClosed));
  // With the server gone, TearDown returns early, having nothing to shut down.
  server_.reset();
}

TEST_F(ServerTest, ShutdownPastItsLimitCancelsAndClosesWhatIsLeft) {
  start();
  TestClient stuck(port_);
  ASSERT_TRUE(stuck.send(httpRequest("GET", "/api/v1/test/stuck")));
  ASSERT_TRUE(routes_.stuckEntered.wait());

  // The stuck handler never answers, so 100 ms passes and the requests are cancelled.
  const Status result = server_->shutdown(100ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is(result.error(), ErrDeadlineExceeded));
  // The connection is closed before the cancelled handler could answer, so nothing arrives.
  EXPECT_FALSE(stuck.readResponse());
  serving_.wait();
  server_.reset();  // joins the handler, which the cancelled context let go
  EXPECT_TRUE(routes_.stuckSawCancel);
}

std::shared_ptr<const std::string> bytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

TEST_F(ServerTest, AStreamedBodyGoesOutAsItComesWithHeartbeatsUntilTheClientLeaves) {
  start();
  auto client = std::make_unique<testsupport::EventStreamClient>(port_, "/api/v1/test/stream");
  ASSERT_TRUE(client->streaming());
  // A streamed body has no length and ends with the connection, hence Connection: close.
  EXPECT_EQ(client->head()->header("Content-Length"), "") << "the body ends with the connection";
  EXPECT_EQ(client->head()->header("Connection"), "close");
  auto stream = routes_.stream(0);
  ASSERT_TRUE(stream);
  auto sink = stream->waitOpen();
  ASSERT_TRUE(sink);

  for (const char* data : {"one", "two"})
    EXPECT_TRUE(sink->send(bytes(std::string("data: ") + data + "\n\n")));
  const auto events = client->take(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].data, "two");
  // drained() comes once the queued bytes have been written out.
  EXPECT_TRUE(testsupport::eventually([&] { return stream->drains() > 0 && sink->unsent() == 0; }));
  EXPECT_TRUE(testsupport::eventually([&] {
    (void)client->next(10ms);
    // Heartbeats come every 20 ms while no event is sent.
    return client->comments() >= 2;
  })) << "heartbeats come while nothing else does";

  client.reset();
  EXPECT_EQ(stream->waitEnded(), StreamEnd::ClientLeft) << "noticed without a write";
  // A sink refuses sends once its stream has ended.
  EXPECT_FALSE(sink->send(bytes("data: late\n\n")));
  EXPECT_TRUE(testsupport::eventually([&] { return server_->openConnections() == 0; }));
}

TEST_F(ServerTest, AStreamThatClosesItselfEndsTheBodyAfterWhatItSent) {
  start();
  testsupport::EventStreamClient client(port_, "/api/v1/test/stream");
  auto sink = routes_.stream(0)->waitOpen();
  ASSERT_TRUE(sink);
  EXPECT_TRUE(sink->send(bytes("data: last\n\n")));
  // Closing the sink ends the body after what was already sent.
  sink->close();
  auto last = client.next();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, "last");
  EXPECT_TRUE(client.waitEnded(kWaitLimit));
  EXPECT_EQ(routes_.stream(0)->waitEnded(), StreamEnd::ServerClosed);
}

TEST_F(ServerTest, AReaderThatFallsBehindIsDisconnected) {
  start({.streamUnsentLimit = 64 * 1024});
  testsupport::TestClient neverReads(port_, 4096);
  ASSERT_TRUE(neverReads.send(httpRequest("GET", "/api/v1/test/stream")));
  auto stream = routes_.stream(0);
  ASSERT_TRUE(stream);
  auto sink = stream->waitOpen();
  ASSERT_TRUE(sink);
  const std::string chunk = "data: " + std::string(4096, 'x') + "\n\n";
  // A chunk at a time while the connection gets rid of each at once: the kernel's buffers for a
  // reader that never reads are bounded too, not left to grow to megabytes.
  std::size_t taken = 0;
  // Stops when a send is refused or the queue does not empty within 200 ms, which happens once the
  // kernel's buffers are full.
  while (sink->send(bytes(chunk)) && testsupport::eventually([&] { return sink->unsent() == 0; }, 200ms)) {
    taken += chunk.size();
  }
  // With the send buffer fixed at 64 KiB, the kernel takes far less than 512 KiB for a reader that
  // never reads.
  EXPECT_LT(taken, 512u * 1024) << "bytes the kernel took for a reader that never reads";
  bool refused = false;
  // The queue then fills to its 64 KiB bound and the stream is ended as too slow.
  for (int i = 0; i < 100'000 && !refused; ++i) refused = !sink->send(bytes(chunk));
  EXPECT_TRUE(refused) << "the bound is kept, however much the kernel buffers";
  EXPECT_EQ(stream->waitEnded(), StreamEnd::TooSlow);
  EXPECT_TRUE(testsupport::eventually([&] { return server_->openConnections() == 0; }));
}

TEST_F(ServerTest, ShutdownEndsStreamsAtOnceWhetherTheirReadersKeepUpOrNot) {
  start();
  testsupport::EventStreamClient reading(port_, "/api/v1/test/stream");
  testsupport::TestClient stalled(port_, 4096);
  ASSERT_TRUE(stalled.send(httpRequest("GET", "/api/v1/test/stream")));
  auto readingSink = routes_.stream(0)->waitOpen();
  // stream(1) is null when the second request never reached its handler.
  auto stalledSink = routes_.stream(1) ? routes_.stream(1)->waitOpen() : nullptr;
  ASSERT_TRUE(readingSink && stalledSink);
  ASSERT_TRUE(readingSink->send(bytes("data: before\n\n")));
  ASSERT_TRUE(reading.next());
  // The stalled one has a write in progress that never completes.
  for (int i = 0; i < 64; ++i) stalledSink->send(bytes(std::string(8192, 'x')));

  EXPECT_TRUE(server_->shutdown(10s)) << "no stream holds the stop up";
  EXPECT_TRUE(reading.waitEnded(kWaitLimit));
  EXPECT_EQ(routes_.stream(0)->waitEnded(), StreamEnd::ServerClosed);
  EXPECT_EQ(routes_.stream(1)->waitEnded(), StreamEnd::ServerClosed);
}

TEST(ServerListenTest, ReportsAddressesThatCannotBeServed) {
  Router router = NewRouter(nullptr, {});
  Server first({.address = "127.0.0.1:0"}, router);
  ASSERT_TRUE(first.listen());
  const std::string taken = "127.0.0.1:" + std::to_string(first.port());

  struct Case {
    std::string address;
    std::string errorPart;  // empty when serving starts
  };
  const Case cases[] = {
      {taken, "listen tcp " + taken + ": bind: "},
      {"127.0.0.1", "missing port in address"},
      {"::1:80", "too many colons in address"},
      {"127.0.0.1:http", "invalid port"},
      {"[::1]:0", ""},
      {":0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Server server({.address = c.address}, router);
    const Status listened = server.listen();
    if (c.errorPart.empty()) {
      // Hosts without IPv6 cannot bind ::1; nothing else may fail.
      if (!listened && c.address.starts_with('[')) continue;
      EXPECT_TRUE(listened) << listened.error().message();
      EXPECT_NE(server.port(), 0);
      continue;
    }
    ASSERT_FALSE(listened);
    EXPECT_NE(listened.error().message().find(c.errorPart), std::string::npos) << listened.error().message();
    // serve() on an address that cannot be bound returns the listen error, not ErrServerClosed.
    const Status served = server.serve();
    ASSERT_FALSE(served);
    EXPECT_FALSE(is(served.error(), ErrServerClosed));
  }
}

TEST(ServerListenTest, ShutdownBeforeServeMakesServeReturnClosed) {
  Server server({.address = "127.0.0.1:0"}, NewRouter(nullptr, {}));
  // A shutdown before serving returns success and leaves the server closed.
  ASSERT_TRUE(server.shutdown(1s));
  const Status served = server.serve();
  ASSERT_FALSE(served);
  // serve() on a closed server returns ErrServerClosed without binding.
  EXPECT_TRUE(is(served.error(), ErrServerClosed));
}

}  // namespace
}  // namespace zarn::api::transport
