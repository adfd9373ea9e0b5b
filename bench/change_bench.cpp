// The change streams' cost, on a node inside this process with the API served on loopback, as
// zarn wires them (every commit wakes the feed's reader):
//   latency     VM creations through the service, paced to `rate` changes a second (a creation
//               writes two: the VM and its journal entry), while `streams` clients follow the
//               stream as an administrator; from the moment each creation's commit returned to the
//               moment each client has its change: p50, p99, max.
//   throughput  VM creations as fast as `threads` writers go, with no stream open and then with
//               `streams` clients following every change; creations a second each way.
// Prints one "RESULT key=value ..." line per measurement.
//
//   change_bench [-w latency,throughput] [-streams 100] [-rate 100] [-threads 8] [-dur 10]
//                [-migrations DIR]

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench/bench_node.h"
#include "internal/api/transport/server.h"
#include "internal/app/wiring.h"
#include "internal/metrics/metrics.h"
#include "internal/testsupport/http_client.h"
#include "tools/http_client/server_events.h"

namespace {

using namespace zarn;
using namespace std::chrono;
using Clock = steady_clock;

[[noreturn]] void die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0 : sorted[size_t(p * double(sorted.size() - 1))];
}

// The whole API over one node, served on a free loopback port.
struct Stack {
  explicit Stack(std::shared_ptr<store::dqlite::DB> db) : repos{std::move(db)} {
    repos.db->observeCommits([this] { endpoints.changeFeed.Notify(); });
    if (!server.listen()) die("listen", "no port");
    serving = std::async(std::launch::async, [this] { return server.serve(); });
  }
  ~Stack() {
    (void)server.shutdown(seconds(5));
    serving.wait();
    endpoints.changeFeed.Stop();
  }

  app::Repositories repos;
  // Cores enough that no creation is refused for the host's capacity.
  app::Services services{.repos = repos, .host = {.CpuCores = int64_t(1) << 40}};
  metrics::Metrics metrics;
  app::Endpoints endpoints{services, {.perUser = 10'000, .total = 10'000, .metrics = &metrics.changes()}};
  api::transport::Server server{{.address = "127.0.0.1:0"},
                                app::NewAPIRouter(endpoints, "bench-token", &metrics)};
  std::future<Status> serving;
};

// Creations of VMs as the API's POST makes them, each the first of its project, so that none
// meets the project's share of the host's memory or its limit of VMs.
class Creator {
 public:
  explicit Creator(Stack& stack)
      : stack_(stack), projects_("bench-project-" + std::to_string(++made) + "-") {}

  // Creates the next VM; its number, or 0 when the creation failed.
  int64_t create() {
    const int64_t n = ++seq_;
    auto caller = Context::background().withValue(
        domain::Principal{projects_ + std::to_string(n), std::string(domain::RoleUser)});
    domain::VM vm;
    vm.Spec = {.Name = "bench-" + std::to_string(n),
               .MemoryMb = 1024,
               .CPUCores = 1,
               .CPUPercent = std::nullopt,
               .Login = "ubuntu",
               .Password = "secret"};
    if (auto created = stack_.services.vms.Create(caller, vm); !created) {
      if (errors_++ == 0) std::fprintf(stderr, "# first error: %s\n", created.error().message().c_str());
      return 0;
    }
    return n;
  }
  int64_t errors() const { return errors_.load(); }

 private:
  // Each creator's projects are its own, so that no two runs share one.
  static inline std::atomic<int> made{0};
  Stack& stack_;
  const std::string projects_;
  std::atomic<int64_t> seq_{0};
  std::atomic<int64_t> errors_{0};
};

// Clients following the change stream, all read by one thread with poll(). Each event's VM is
// named "bench-N"; `onChange(N)` is told of every event that names one, on that thread.
class Followers {
 public:
  Followers(std::uint16_t port, const std::string& token, int count, std::function<void(int64_t)> onChange)
      : onChange_(std::move(onChange)) {
    const std::string request =
        testsupport::httpRequest("GET", "/api/v1/changes", {"Authorization: Bearer " + token});
    for (int i = 0; i < count; ++i) {
      const int fd = testsupport::connectLoopback(port);
      if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        die("stream", "cannot connect");
      clients_.push_back(std::make_unique<Client>(fd));
    }
    reader_ = std::thread([this] { readAll(); });
  }
  ~Followers() {
    stop_ = true;
    reader_.join();
    for (const auto& c : clients_) ::close(c->fd);
  }
  // Every client has had its head and the stream's first id.
  bool allOpen() const { return open_.load() == clients_.size(); }

 private:
  struct Client {
    explicit Client(int fd) : fd(fd) {}
    int fd;
    std::string head;
    bool streaming = false;
    bool opened = false;  // the stream told where it starts: it is subscribed
    http_client::ServerEventParser parser;
  };

  void readAll() {
    std::vector<pollfd> polled;
    for (const auto& c : clients_) polled.push_back({c->fd, POLLIN, 0});
    char buffer[65536];
    while (!stop_) {
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (!(polled[i].revents & POLLIN)) continue;
        const ssize_t n = ::recv(polled[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
          polled[i].fd = -1;
          continue;
        }
        take(*clients_[i], std::string_view(buffer, std::size_t(n)));
      }
    }
  }

  void take(Client& c, std::string_view bytes) {
    if (!c.streaming) {
      c.head += bytes;
      const auto end = c.head.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (!c.head.starts_with("HTTP/1.1 200")) die("stream", c.head.substr(0, c.head.find('\r')));
      c.streaming = true;
      c.parser.feed(std::string_view(c.head).substr(end + 4));
    } else {
      c.parser.feed(bytes);
    }
    if (!c.opened && !c.parser.lastEventID().empty()) {
      c.opened = true;
      ++open_;
    }
    while (auto event = c.parser.next()) {
      const auto at = event->data.find("bench-");
      if (at != std::string::npos) onChange_(std::atoll(event->data.c_str() + at + 6));
    }
  }

  std::function<void(int64_t)> onChange_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A client's token: an administrator's, who sees every project's changes.
std::string adminToken(Stack& stack) {
  auto ctx = Context::background();
  if (auto st = stack.services.auth.EnsureAdmin(ctx, "bench", "bench-secret"); !st)
    die("admin", st.error().message());
  auto session = stack.services.auth.Login(ctx, "bench", "bench-secret");
  if (!session) die("login", session.error().message());
  return session->token;
}

std::unique_ptr<Followers> follow(Stack& stack, const std::string& token, int count,
                                  std::function<void(int64_t)> onChange) {
  if (count == 0) return nullptr;
  auto followers = std::make_unique<Followers>(stack.server.port(), token, count, std::move(onChange));
  for (auto until = Clock::now() + seconds(30); !followers->allOpen();
       std::this_thread::sleep_for(milliseconds(10))) {
    if (Clock::now() > until) die("streams", "not all opened");
  }
  return followers;
}

void latency(Stack& stack, const std::string& token, int streams, int rate, seconds duration) {
  Creator creator(stack);
  const auto every = duration_cast<nanoseconds>(seconds(1)) / std::max(1, rate / 2);  // two changes each
  const std::size_t creations = std::size_t(duration.count()) * std::size_t(std::max(1, rate / 2)) + 1;
  std::vector<Clock::time_point> committed(creations + 1);
  std::vector<std::pair<int64_t, Clock::time_point>> arrived;  // the followers' thread only
  arrived.reserve(creations * 2 * std::size_t(streams));
  {
    auto followers = follow(stack, token, streams, [&](int64_t n) { arrived.emplace_back(n, Clock::now()); });
    const auto start = Clock::now();
    for (std::size_t i = 1; i <= creations; ++i) {
      std::this_thread::sleep_until(start + every * (i - 1));
      const int64_t n = creator.create();
      if (n > 0 && std::size_t(n) < committed.size()) committed[std::size_t(n)] = Clock::now();
    }
    std::this_thread::sleep_for(seconds(1));  // the last changes on their way
  }
  std::vector<double> ms;
  for (const auto& [n, at] : arrived) {
    if (n <= 0 || std::size_t(n) >= committed.size()) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(at - committed[std::size_t(n)]).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "RESULT workload=latency streams=%d changes_per_s=%d deliveries=%zu expected=%zu p50_ms=%.3f "
      "p99_ms=%.3f max_ms=%.3f errors=%lld\n",
      streams, rate, ms.size(), (creations - std::size_t(creator.errors())) * 2 * std::size_t(streams),
      percentile(ms, 0.5), percentile(ms, 0.99), ms.empty() ? 0 : ms.back(), (long long)creator.errors());
  std::fflush(stdout);
}

// Creations a second by `threads` writers for `duration`.
double creationsPerSecond(Stack& stack, int threads, seconds duration) {
  Creator creator(stack);
  std::atomic<int64_t> done{0};
  const auto deadline = Clock::now() + duration;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&] {
      while (Clock::now() < deadline) done += creator.create() > 0;
    });
  }
  for (auto& w : writers) w.join();
  return double(done.load()) / double(duration.count());
}

// With no stream and with `streams`, in the order none, some, some, none, so that a drift of the
// machine or of the growing database weighs on both alike.
void throughput(Stack& stack, const std::string& token, int streams, int threads, seconds duration) {
  (void)creationsPerSecond(stack, threads, seconds(1));  // warm up
  double none = 0, some = 0;
  for (const int open : {0, streams, streams, 0}) {
    std::atomic<int64_t> received{0};
    auto followers = follow(stack, token, open, [&](int64_t) { ++received; });
    const double rate = creationsPerSecond(stack, threads, duration);
    std::printf("RESULT workload=throughput streams=%d threads=%d creations_per_s=%.1f\n", open, threads,
                rate);
    std::fflush(stdout);
    (open == 0 ? none : some) += rate / 2;
  }
  std::printf("RESULT workload=throughput-ratio streams=%d threads=%d with_streams_vs_none=%.3f\n", streams,
              threads, none > 0 ? some / none : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string workloads = "latency,throughput", migrations = "migrations";
  int streams = 100, rate = 100, threads = 8, dur = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-w") workloads = value;
    if (flag == "-streams") streams = std::stoi(value);
    if (flag == "-rate") rate = std::stoi(value);
    if (flag == "-threads") threads = std::stoi(value);
    if (flag == "-dur") dur = std::stoi(value);
    if (flag == "-migrations") migrations = value;
  }
  bench::BenchNode node("change-bench", migrations);
  Stack stack(store::dqlite::DB::create(node.address(), store::dqlite::kDatabaseName));
  const std::string token = adminToken(stack);
  for (const auto& w : bench::splitList(workloads)) {
    if (w == "latency") latency(stack, token, streams, rate, seconds(dur));
    if (w == "throughput") throughput(stack, token, streams, threads, seconds(dur));
  }
}
