/*
 * Tracks request-body bytes against one shared limit without a lock: take() reserves by
 * compare-and-swap, and resize() moves a connection's share up or down.
 */
#include "internal/api/transport/body_budget.h"

namespace zarn::api::transport {

bool BodyBudget::take(std::uint64_t bytes) {
  std::uint64_t held = held_.load(std::memory_order_relaxed);
  do {
    // Written as limit minus held so that a huge `bytes` cannot overflow a sum; on a lost race
    // `held` is reloaded and the check runs again.
    if (bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

bool BodyShare::resize(std::uint64_t bytes) {
  if (bytes > bytes_ && !budget_.take(bytes - bytes_)) return false;
  if (bytes < bytes_) budget_.give(bytes_ - bytes);
  bytes_ = bytes;
  return true;
}

}  // namespace zarn::api::transport
