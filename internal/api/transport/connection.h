#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/response.h"
#include "internal/api/transport/body_budget.h"
#include "internal/api/transport/request_parser.h"
#include "internal/api/transport/server_core.h"
#include "internal/domain/message.h"

namespace zarn::api::transport {

class StreamOutlet;

// One client connection: reads requests one after the other, hands each to the router (on the
// worker pool unless its route never blocks) and writes the answers back. An answer with a
// streamed body ends the requests: its body goes on until either side closes. Every member is
// used on the connection's I/O thread only, except the request and response, which the worker
// owns while it runs the handler.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Bound to its lane's concrete executor: the type-erased default costs a few percent of a
  // small request's time in executor copies.
  using Executor = boost::asio::io_context::executor_type;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

  Connection(Socket socket, ServerCore& core);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Executor executor() { return stream_.get_executor(); }

  // These run on the connection's executor.
  void start();
  // Closes the connection now if it waits for a request and has read nothing of one, and ends a
  // streamed body; otherwise answers the request in progress with "Connection: close" and
  // closes then.
  void beginShutdown();
  void forceClose();

  // A streamed body's bytes, posted by its outlet.
  void queueStreamed(std::shared_ptr<const std::string> bytes);
  void endStream(StreamEnd why);

 private:
  enum class Phase { AwaitingRequest, Reading, Handling, Writing, Streaming, Closed };
  using error_code = boost::beast::error_code;

  void readHeader();
  void onHeader(error_code ec);
  void sendContinue();
  void startBody();
  void extendBodyDeadline();
  void readBody();
  void onBodyPart(error_code ec);
  void onReadError(error_code ec);
  void dispatch();
  void runHandler();
  void sendResponse();
  void releaseBody();
  void onWritten(error_code ec, bool close);
  void answerAndClose(int status, const domain::Message* message = nullptr);
  void closeGracefully();
  void drain();
  void closeNow();

  bool streamsResponse() const;
  void sendStreamHead();
  void startStream();
  void watchForClientLeaving();
  void scheduleHeartbeat();
  void writeStreamed();
  void onStreamed(error_code ec);

  boost::beast::basic_stream<boost::asio::ip::tcp, Executor> stream_;
  ServerCore& core_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request request_;
  BodyShare bodyShare_;
  std::chrono::steady_clock::time_point bodyDeadline_;
  Response response_;
  std::string head_;
  Phase phase_ = Phase::AwaitingRequest;
  bool keepAlive_ = true;
  bool shutdownRequested_ = false;
  bool drainBeforeClose_ = false;

  // A streamed body, from its head until the connection closes.
  std::shared_ptr<BodyStream> bodyStream_;
  std::shared_ptr<StreamOutlet> outlet_;
  std::vector<std::shared_ptr<const std::string>> outbox_, inFlight_;
  std::vector<boost::asio::const_buffer> inFlightBuffers_;
  std::optional<boost::asio::basic_waitable_timer<
      std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Executor>>
      heartbeatTimer_;
  StreamEnd streamEnd_ = StreamEnd::ClientLeft;
  bool streamOpened_ = false;
  bool writingStream_ = false;
  bool streamEnding_ = false;
};

}  // namespace zarn::api::transport
