#pragma once

#include <atomic>
#include <cstdint>

namespace zarn::api::transport {

// The bytes that request bodies hold on all connections together. Bodies grow as they arrive
// and each growth is taken from here, so a crowd of clients that declare large bodies and stall
// cannot take more memory than this, whatever their Content-Length promised.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // False, taking nothing, when `bytes` more would pass the limit.
  bool take(std::uint64_t bytes);
  void give(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

// What one connection's body holds of the budget; given back when the connection moves on to
// its next request or goes.
class BodyShare {
 public:
  explicit BodyShare(BodyBudget& budget) : budget_(budget) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
  ~BodyShare() { release(); }

  // Makes the share `bytes`; false, leaving it as it was, when the budget has no room.
  bool resize(std::uint64_t bytes);
  void release() { resize(0); }

 private:
  BodyBudget& budget_;
  std::uint64_t bytes_ = 0;
};

}  // namespace zarn::api::transport
