/*
 * Counts each chunk as unsent before posting it to the connection's executor, refuses chunks once
 * closing, and ends the stream once, on an explicit close or when the unsent total would pass its
 * bound.
 */
#include "internal/api/transport/stream_outlet.h"

#include <boost/asio/post.hpp>

namespace zarn::api::transport {

bool StreamOutlet::send(std::shared_ptr<const std::string> bytes) {
  if (closing_.load()) return false;
  const std::size_t size = bytes->size();
  if (unsent_.fetch_add(size, std::memory_order_relaxed) + size > unsentLimit_) {
    // Takes back the count just added, since the rejected chunk is never queued.
    written(size);
    closeWith(StreamEnd::TooSlow);
    return false;
  }
  auto connection = connection_.lock();
  if (!connection) return false;
  boost::asio::post(connection->executor(), [connection, bytes = std::move(bytes)]() mutable {
    connection->queueStreamed(std::move(bytes));
  });
  return true;
}

void StreamOutlet::closeWith(StreamEnd why) {
  if (closing_.exchange(true)) return;
  if (auto connection = connection_.lock()) {
    boost::asio::post(connection->executor(), [connection, why] { connection->endStream(why); });
  }
}

}  // namespace zarn::api::transport
