#include "internal/api/transport/server.h"

#include <malloc.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/api/transport/connection.h"
#include "internal/core/host_port.h"
#include "internal/api/transport/server_core.h"

namespace zarn::api::transport {

namespace net = boost::asio;
using tcp = net::ip::tcp;

const Error ErrServerClosed("http: Server closed");

namespace {

// One I/O thread with an event loop of its own, so connections on different threads never
// contend for one loop.
struct IoLane {
  net::io_context context{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning{context.get_executor()};
  std::thread thread;
};

// An accept that fails for lack of descriptors is retried after this pause, not in a busy loop.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);

// Request bodies of up to the body limit come and go in bursts. glibc raises its mmap threshold
// whenever it frees a large mmapped block, after which blocks of that size come from the heap
// and stay with the process once the burst is over. Pinning the threshold at glibc's own
// starting value keeps large blocks mmapped, so freeing a body gives its memory back.
void keepLargeBlocksMapped() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, Router router) : core_(std::move(options), std::move(router)) {
    keepLargeBlocksMapped();
    const unsigned lanes = core_.options.ioThreads == 0 ? 1 : core_.options.ioThreads;
    for (unsigned i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<IoLane>());
  }

  // Workers are joined before the lanes go: their jobs post back to the lanes.
  ~Impl() {
    stopLanes();
    core_.workers.stop();
    core_.cpuWorkers.stop();
    acceptor_.reset();
    lanes_.clear();
  }

  Status listen() {
    std::lock_guard lock(mutex_);
    return listenLocked();
  }

  std::uint16_t port() const { return port_; }
  std::size_t openConnections() const { return core_.connections.size(); }

  Status serve() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Serving) return fail("http: Server already serving");
    if (auto listening = listenLocked(); !listening) return listening;
    state_ = State::Serving;
    for (auto& lane : lanes_) lane->thread = std::thread([&context = lane->context] { context.run(); });
    net::post(acceptorContext(), [this] { accept(); });
    stateChanged_.wait(lock, [this] { return state_ == State::Closed; });
    return fail(ErrServerClosed);
  }

  Status shutdown(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
      std::lock_guard lock(mutex_);
      const State was = std::exchange(state_, State::Closed);
      stateChanged_.notify_all();
      if (was == State::Listening) acceptor_.reset();  // no lane runs yet to use it
      if (was != State::Serving) return {};
    }
    std::promise<void> stopped;
    net::post(acceptorContext(), [this, &stopped] {
      stopAccepting();
      stopped.set_value();
    });
    stopped.get_future().wait();
    Status result;
    if (!core_.connections.waitUntilEmpty(deadline)) {
      closeRemaining();
      core_.cancelRequests();  // after the close, so no late answer slips out
      result = fail(ErrDeadlineExceeded);
    }
    stopLanes();
    return result;
  }

 private:
  enum class State { Idle, Listening, Serving, Closed };

  net::io_context& acceptorContext() { return lanes_.front()->context; }

  Status listenLocked() {
    if (state_ == State::Closed) return fail(ErrServerClosed);
    if (state_ != State::Idle) return {};
    auto endpoint = resolve();
    if (!endpoint) return fail(endpoint.error());
    if (auto bound = bind(*endpoint); !bound) return bound;
    state_ = State::Listening;
    return {};
  }

  Error listenError(std::string_view what) const {
    return Error("listen tcp " + core_.options.address + ": " + std::string(what));
  }

  Result<tcp::endpoint> resolve() {
    auto hostPort = splitHostPort(core_.options.address);
    if (!hostPort) return fail(listenError(hostPort.error().message()));
    if (hostPort->host.empty()) return tcp::endpoint(tcp::v6(), hostPort->port);
    boost::system::error_code ec;
    const auto literal = net::ip::make_address(hostPort->host, ec);
    if (!ec) return tcp::endpoint(literal, hostPort->port);
    tcp::resolver resolver(acceptorContext());
    const auto found = resolver.resolve(hostPort->host, std::to_string(hostPort->port), ec);
    if (ec || found.empty()) return fail(listenError("lookup " + hostPort->host + ": " + ec.message()));
    return found.begin()->endpoint();
  }

  Status bind(tcp::endpoint endpoint) {
    boost::system::error_code ec;
    tcp::acceptor acceptor(acceptorContext());
    const bool anyInterface = endpoint.address().is_v6() && endpoint.address().is_unspecified();
    acceptor.open(endpoint.protocol(), ec);
    if (ec && anyInterface) {  // no IPv6 on this host: every IPv4 interface then
      endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
      acceptor.open(endpoint.protocol(), ec);
    }
    if (ec) return fail(listenError("socket: " + ec.message()));
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(false), ec);
    if (acceptor.bind(endpoint, ec); ec) return fail(listenError("bind: " + ec.message()));
    if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) {
      return fail(listenError("listen: " + ec.message()));
    }
    port_ = acceptor.local_endpoint().port();
    acceptor_.emplace(std::move(acceptor));
    return {};
  }

  // Runs on the acceptor's lane; connections are spread over the lanes in turn.
  void accept() {
    if (!accepting_) return;
    net::io_context& lane = lanes_[nextLane_++ % lanes_.size()]->context;
    acceptor_->async_accept(lane.get_executor(),
                            [this](boost::system::error_code ec, Connection::Socket socket) {
                              if (!accepting_) return;
                              if (ec) return retryAccept();
                              socket.set_option(tcp::no_delay(true), ec);
                              auto connection = std::make_shared<Connection>(std::move(socket), core_);
                              core_.connections.add(connection);
                              net::post(connection->executor(), [connection] { connection->start(); });
                              accept();
                            });
  }

  void retryAccept() {
    auto timer = std::make_shared<net::steady_timer>(acceptorContext(), kAcceptRetryDelay);
    timer->async_wait([this, timer](boost::system::error_code) { accept(); });
  }

  // On the acceptor's lane, so no accept completes after the idle connections were told.
  void stopAccepting() {
    accepting_ = false;
    boost::system::error_code ignored;
    acceptor_->close(ignored);
    for (auto& connection : core_.connections.snapshot()) {
      net::post(connection->executor(), [connection] { connection->beginShutdown(); });
    }
  }

  // Returns once every lane has closed its connections, before the lanes stop.
  void closeRemaining() {
    for (auto& connection : core_.connections.snapshot()) {
      net::post(connection->executor(), [connection] { connection->forceClose(); });
    }
    std::vector<std::future<void>> closed;
    for (auto& lane : lanes_) {
      auto done = std::make_shared<std::promise<void>>();
      closed.push_back(done->get_future());
      net::post(lane->context, [done] { done->set_value(); });
    }
    for (auto& f : closed) f.wait();
  }

  void stopLanes() {
    for (auto& lane : lanes_) {
      lane->keepRunning.reset();
      lane->context.stop();
    }
    for (auto& lane : lanes_) {
      if (lane->thread.joinable()) lane->thread.join();
    }
  }

  ServerCore core_;
  std::vector<std::unique_ptr<IoLane>> lanes_;
  std::optional<tcp::acceptor> acceptor_;
  std::size_t nextLane_ = 0;
  bool accepting_ = true;  // used on the acceptor's lane only
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stateChanged_;
  State state_ = State::Idle;
};

Server::Server(ServerOptions options, Router router)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(router))) {}
Server::~Server() = default;

Status Server::listen() { return impl_->listen(); }
std::uint16_t Server::port() const { return impl_->port(); }
std::size_t Server::openConnections() const { return impl_->openConnections(); }
Status Server::serve() { return impl_->serve(); }
Status Server::shutdown(std::chrono::milliseconds limit) { return impl_->shutdown(limit); }

}  // namespace zarn::api::transport
