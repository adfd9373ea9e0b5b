#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace zarn {

// Turns the first SIGINT or SIGTERM into a call of `onSignal`, on a thread of its own. Signals
// are blocked from construction on, so threads started later (the database node's among them)
// inherit the block and never take the default action. release() stops intercepting: from
// then on the signals have their default effect again.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onSignal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void release();

 private:
  void watch();

  std::function<void()> onSignal_;
  std::atomic<bool> received_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread watcher_;
};

}  // namespace zarn
