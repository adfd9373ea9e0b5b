#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "internal/api/body_stream.h"
#include "internal/api/transport/connection.h"

namespace zarn::api::transport {

// The sink a streamed body writes to: counts what is queued against the bound and hands the
// bytes to the connection's thread. It holds the connection weakly, so a stream that outlives
// its connection holds nothing but this.
class StreamOutlet final : public StreamSink {
 public:
  StreamOutlet(std::weak_ptr<Connection> connection, std::size_t unsentLimit)
      : connection_(std::move(connection)), unsentLimit_(unsentLimit) {}

  bool send(std::shared_ptr<const std::string> bytes) override;
  std::size_t unsent() const override { return unsent_.load(std::memory_order_relaxed); }
  void close() override { closeWith(StreamEnd::ServerClosed); }

  // The connection's side, on its thread.
  void written(std::size_t bytes) { unsent_.fetch_sub(bytes, std::memory_order_relaxed); }
  void shut() { closing_.store(true); }

 private:
  void closeWith(StreamEnd why);

  const std::weak_ptr<Connection> connection_;
  const std::size_t unsentLimit_;
  std::atomic<std::size_t> unsent_{0};
  std::atomic<bool> closing_{false};
};

}  // namespace zarn::api::transport
