#pragma once

#include <chrono>
#include <thread>

namespace zarn::testsupport {

// Checks `done` every few milliseconds until it holds or `limit` has passed; its last answer.
// Tests wait for a condition this way instead of sleeping a fixed time.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace zarn::testsupport
