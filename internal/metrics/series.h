#pragma once

#include <atomic>
#include <chrono>

namespace zarn::metrics {

// The object in `slot`, made by `make` the first time. Two threads may both make it; the library
// hands both the same series for the same labels, so either store is right.
template <typename T, typename Make>
T& madeOnce(std::atomic<T*>& slot, Make make) {
  T* made = slot.load(std::memory_order_acquire);
  if (made == nullptr) {
    made = &make();
    slot.store(made, std::memory_order_release);
  }
  return *made;
}

inline double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace zarn::metrics
