#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zarn::api {

// Why a streamed body ended.
enum class StreamEnd {
  ClientLeft,    // the client closed the connection, or a write to it failed
  TooSlow,       // the client read too slowly: its unsent bytes passed the server's bound, or a write stalled
  ServerClosed,  // the stream closed itself, or the server is stopping
};

// The connection a streamed body goes out on. Safe from any thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Queues bytes behind those queued before; false once the connection is closing. Bytes that
  // would take the unsent ones past the server's bound close the connection instead.
  virtual bool send(std::shared_ptr<const std::string> bytes) = 0;
  // Bytes queued and not yet written.
  virtual std::size_t unsent() const = 0;
  // Ends the body: what was written stays written, and the connection closes.
  virtual void close() = 0;
};

// A response body that goes on after the handler has returned, for as long as the connection
// stays open: Server-Sent Events. The server writes the head without a length and closes the
// connection when the body ends; nothing holds a thread meanwhile.
class BodyStream {
 public:
  struct Heartbeat {
    std::chrono::milliseconds every{0};  // none when zero
    std::shared_ptr<const std::string> bytes;
  };

  virtual ~BodyStream() = default;
  // Called once, on the connection's thread, when the head is out.
  virtual void open(std::shared_ptr<StreamSink> sink) = 0;
  // Everything queued so far has been written; on the connection's thread.
  virtual void drained() {}
  // The body ended; called once after open(), on the connection's thread.
  virtual void ended(StreamEnd why) = 0;
  // What the server sends on its own while the stream is open, so that idle intermediaries keep
  // the connection and a client that is gone is noticed.
  virtual Heartbeat heartbeat() const = 0;
};

}  // namespace zarn::api
