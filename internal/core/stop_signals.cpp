#include "internal/core/stop_signals.h"

#include <pthread.h>

#include <csignal>

namespace zarn {

namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() { release(); }

void StopSignals::watch() {
  sigset_t set = stopSet();
  const timespec wake{0, 100'000'000};  // look at stopping_ this often
  while (!stopping_) {
    if (sigtimedwait(&set, nullptr, &wake) < 0) continue;
    // Later signals are taken and ignored until release(): shutdown is already under way.
    if (!received_.exchange(true)) onSignal_();
  }
}

void StopSignals::release() {
  if (!watcher_.joinable()) return;
  stopping_ = true;
  watcher_.join();
  sigset_t set = stopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace zarn
