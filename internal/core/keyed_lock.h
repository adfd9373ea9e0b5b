#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_set>

#include "internal/core/context.h"
#include "internal/core/error.h"

namespace zarn {

// Mutual exclusion per key, plus a mode that holds every key at once. Holders of different keys
// never wait on each other; a holder of every key waits for the others to leave and keeps new
// ones out meanwhile, so it is not starved. Waits give up when the context ends.
class KeyedLock {
 public:
  // Held until destroyed; an empty guard holds nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

   private:
    friend class KeyedLock;
    Guard(KeyedLock* owner, std::string key, bool all);
    void release();

    KeyedLock* owner_ = nullptr;
    std::string key_;
    bool all_ = false;
  };

  Result<Guard> lock(const Context& ctx, std::string key);
  Result<Guard> lockAll(const Context& ctx);

 private:
  void unlock(const std::string& key, bool all);

  std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_set<std::string> held_;
  bool allHeld_ = false;
  int allWaiting_ = 0;
};

}  // namespace zarn
