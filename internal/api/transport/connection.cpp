#include "internal/api/transport/connection.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "internal/api/json_io.h"
#include "internal/api/language.h"
#include "internal/api/status_text.h"
#include "internal/api/transport/response_head.h"
#include "internal/api/transport/stream_outlet.h"
#include "internal/domain/messages/common.h"
#include "internal/log/logger.h"

namespace zarn::api::transport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// How long a connection refused mid-request keeps reading what the client still sends, so that
// closing it does not reset the answer away before the client has read it.
constexpr auto kDrainLimit = std::chrono::seconds(1);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

bool isMalformedRequest(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

Connection::Connection(Socket socket, ServerCore& core)
    : stream_(std::move(socket)), core_(core), bodyShare_(core.bodyBudget) {}

Connection::~Connection() { core_.connections.remove(this); }

void Connection::start() { readHeader(); }

void Connection::beginShutdown() {
  shutdownRequested_ = true;
  if (phase_ == Phase::Streaming) return endStream(StreamEnd::ServerClosed);
  const bool idle =
      phase_ == Phase::AwaitingRequest && buffer_.size() == 0 && !(parser_ && parser_->got_some());
  if (idle) closeNow();
}

void Connection::forceClose() {
  streamEnd_ = StreamEnd::ServerClosed;
  closeNow();
}

void Connection::readHeader() {
  if (shutdownRequested_) return closeNow();
  phase_ = Phase::AwaitingRequest;
  request_.reset();
  response_.reset();
  parser_.emplace(request_, bodyShare_, core_.options.bodyLimit, core_.options.headerLimit);
  stream_.expires_after(core_.options.headerTimeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
}

void Connection::onHeader(error_code ec) {
  if (ec) return onReadError(ec);
  phase_ = Phase::Reading;
  if (parser_->is_done()) return dispatch();
  startBody();
}

void Connection::startBody() {
  bodyDeadline_ = std::chrono::steady_clock::now() + core_.options.bodyTimeout;
  extendBodyDeadline();
  if (equalsIgnoreCase(request_.header("Expect"), "100-continue")) return sendContinue();
  readBody();
}

// Each part of the body that arrives buys the client another stall limit, up to the deadline
// of the whole body: a trickle of a byte now and then must not hold the connection for ever.
void Connection::extendBodyDeadline() {
  const auto stalled = std::chrono::steady_clock::now() + core_.options.bodyStallTimeout;
  stream_.expires_at(std::min(stalled, bodyDeadline_));
}

// Clients that wait for it before sending a large body (curl does) get it once the header
// has passed the checks.
void Connection::sendContinue() {
  net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this()](error_code ec, std::size_t) {
                     if (ec) return self->closeNow();
                     self->readBody();
                   });
}

void Connection::readBody() {
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](error_code ec, std::size_t) { self->onBodyPart(ec); });
}

void Connection::onBodyPart(error_code ec) {
  if (ec) return onReadError(ec);
  if (parser_->is_done()) return dispatch();
  extendBodyDeadline();
  readBody();
}

void Connection::onReadError(error_code ec) {
  if (phase_ == Phase::Closed) return;
  if (ec == RequestParser::overBudget()) return answerAndClose(503, &domain::messages::common::kBodiesBusy);
  if (ec == http::error::body_limit) return answerAndClose(413, &domain::messages::common::kBodyTooLarge);
  if (ec == http::error::header_limit) return answerAndClose(431);
  if (isMalformedRequest(ec)) return answerAndClose(400);
  closeNow();  // the client left, timed out or the server closed the socket
}

void Connection::dispatch() {
  stream_.expires_never();
  phase_ = Phase::Handling;
  keepAlive_ = parser_->keep_alive();
  request_.setReceivedAt(std::chrono::steady_clock::now());
  request_.setContext(core_.requestContext);
  const Blocking blocking = core_.router.blocking(request_);
  if (blocking == Blocking::No) {
    runHandler();
    return sendResponse();
  }
  WorkerPool& pool = blocking == Blocking::CpuBound ? core_.cpuWorkers : core_.workers;
  pool.post([self = shared_from_this()] {
    self->runHandler();
    net::post(self->executor(), [self] { self->sendResponse(); });
  });
}

// The router's own fault recovery answers faults; this only keeps a router built without it
// from taking the thread down.
void Connection::runHandler() {
  try {
    core_.router.serve(request_, response_);
  } catch (...) {
    response_.reset();
    response_.setStatus(500);
  }
}

void Connection::sendResponse() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Writing;
  releaseBody();
  if (streamsResponse()) return sendStreamHead();
  const bool close = !keepAlive_ || shutdownRequested_;
  const HeadFraming framing{parser_->version(), request_.method() == "HEAD", !close};
  writeResponseHead(head_, response_, framing);
  const std::string& body = response_.body();
  const std::size_t bodySize = sendsBody(response_, framing) ? body.size() : 0;
  const std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(body.data(), bodySize)};
  net::async_write(stream_, buffers, [self = shared_from_this(), close](error_code ec, std::size_t) {
    self->onWritten(ec, close);
  });
}

// The body is no longer needed once the handler is done: a client that reads its answer slowly,
// or never, must not hold the body's memory meanwhile.
void Connection::releaseBody() {
  request_.releaseBody();
  bodyShare_.release();
}

void Connection::onWritten(error_code ec, bool close) {
  if (ec) return closeNow();
  if (close) return closeGracefully();
  readHeader();
}

// Answers a request the server refuses before any handler sees it: with the JSON error body
// when there is a message, else with the status line as plain text.
void Connection::answerAndClose(int status, const domain::Message* message) {
  // Every 5xx leaves a line, here as where a handler answers one.
  if (status >= 500) {
    log::defaultLogger().error(
        "request refused", {{"status", status}, {"err", message ? message->russian : std::string_view()}});
  }
  stream_.expires_never();
  response_.reset();
  if (message) {
    // Refused once its header is in, whose Accept-Language holds.
    response_.setLanguage(preferredLanguage(request_.headers()));
    writeError(response_, status, *message);
  } else {
    response_.setStatus(status);
    response_.headers().set("Content-Type", "text/plain; charset=utf-8");
    response_.write(std::to_string(status) + " " + std::string(reasonPhrase(status)));
  }
  keepAlive_ = false;
  drainBeforeClose_ = true;
  sendResponse();
}

void Connection::closeGracefully() {
  error_code ignored;
  stream_.socket().shutdown(Socket::shutdown_send, ignored);
  if (!drainBeforeClose_) return closeNow();
  stream_.expires_after(kDrainLimit);
  drain();
}

void Connection::drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(64 * 1024),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (ec) return self->closeNow();
                            self->drain();
                          });
}

void Connection::closeNow() {
  phase_ = Phase::Closed;
  stream_.close();
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  if (outlet_) outlet_->shut();
  auto body = std::move(bodyStream_);
  if (body && streamOpened_) body->ended(streamEnd_);
}

bool Connection::streamsResponse() const {
  return response_.bodyStream() && request_.method() != "HEAD" && statusAllowsBody(response_.status());
}

// The head carries no length: the body is whatever comes until the connection closes, which
// is also how an HTTP/1.0 client reads it. Nothing comes after it on this connection.
void Connection::sendStreamHead() {
  bodyStream_ = response_.bodyStream();
  const HeadFraming framing{.version = parser_->version(), .keepAlive = false, .streamed = true};
  writeResponseHead(head_, response_, framing);
  net::async_write(stream_, net::buffer(head_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->closeNow();
    self->startStream();
  });
}

void Connection::startStream() {
  if (phase_ == Phase::Closed) return;
  phase_ = Phase::Streaming;
  error_code unset;  // a buffer left to the kernel only weakens the bound
  stream_.socket().set_option(net::socket_base::send_buffer_size(core_.options.streamSendBuffer), unset);
  outlet_ = std::make_shared<StreamOutlet>(weak_from_this(), core_.options.streamUnsentLimit);
  streamOpened_ = true;
  bodyStream_->open(outlet_);
  watchForClientLeaving();
  scheduleHeartbeat();
  if (shutdownRequested_) endStream(StreamEnd::ServerClosed);
}

// A client that leaves is noticed at once, not at the next write; whatever it sends meanwhile is
// read and dropped.
void Connection::watchForClientLeaving() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t) {
    if (self->phase_ != Phase::Streaming) return;
    if (ec) {
      self->streamEnd_ = ec == beast::error::timeout ? StreamEnd::TooSlow : StreamEnd::ClientLeft;
      return self->closeNow();
    }
    self->watchForClientLeaving();
  });
}

void Connection::scheduleHeartbeat() {
  const BodyStream::Heartbeat heartbeat = bodyStream_->heartbeat();
  if (heartbeat.every.count() <= 0 || !heartbeat.bytes) return;
  if (!heartbeatTimer_) heartbeatTimer_.emplace(executor());
  heartbeatTimer_->expires_after(heartbeat.every);
  heartbeatTimer_->async_wait([self = shared_from_this(), bytes = heartbeat.bytes](error_code ec) {
    if (ec || self->phase_ != Phase::Streaming || self->streamEnding_) return;
    self->outlet_->send(bytes);
    self->scheduleHeartbeat();
  });
}

void Connection::queueStreamed(std::shared_ptr<const std::string> bytes) {
  if (phase_ != Phase::Streaming || streamEnding_) return outlet_->written(bytes->size());
  outbox_.push_back(std::move(bytes));
  if (!writingStream_) writeStreamed();
}

// Everything queued goes out in one write.
void Connection::writeStreamed() {
  writingStream_ = true;
  inFlight_.swap(outbox_);
  inFlightBuffers_.clear();
  for (const auto& bytes : inFlight_) inFlightBuffers_.push_back(net::buffer(*bytes));
  stream_.expires_after(core_.options.streamWriteTimeout);
  net::async_write(stream_, inFlightBuffers_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->onStreamed(ec); });
}

void Connection::onStreamed(error_code ec) {
  writingStream_ = false;
  std::size_t bytes = 0;
  for (const auto& written : inFlight_) bytes += written->size();
  inFlight_.clear();
  outlet_->written(bytes);
  if (phase_ != Phase::Streaming) return;
  if (ec) {
    streamEnd_ = ec == beast::error::timeout ? StreamEnd::TooSlow : StreamEnd::ClientLeft;
    return closeNow();
  }
  stream_.expires_never();
  if (!outbox_.empty()) return writeStreamed();
  if (streamEnding_) return closeGracefully();
  bodyStream_->drained();
}

// Ends the body: a reader that fell behind, or one still being written to when the server
// stops, is cut off at once, which never holds up the stop; otherwise the connection closes once
// what is queued is out.
void Connection::endStream(StreamEnd why) {
  if (phase_ != Phase::Streaming || streamEnding_) return;
  streamEnding_ = true;
  streamEnd_ = why;
  outlet_->shut();
  if (why == StreamEnd::TooSlow || (writingStream_ && shutdownRequested_)) return closeNow();
  if (!writingStream_) closeGracefully();
}

}  // namespace zarn::api::transport
