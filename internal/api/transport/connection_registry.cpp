/*
 * Keeps the open connections in a map keyed by address, holding only weak pointers, under one
 * mutex. Shutdown takes a snapshot of strong pointers and waits on a condition variable that
 * remove() signals.
 */
#include "internal/api/transport/connection_registry.h"

namespace zarn::api::transport {

void ConnectionRegistry::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  open_.emplace(connection.get(), connection);
}

void ConnectionRegistry::remove(const Connection* connection) {
  std::lock_guard lock(mutex_);
  open_.erase(connection);
  // remove() runs from Connection's destructor, so the last close wakes every waitUntilEmpty()
  // caller.
  if (open_.empty()) emptied_.notify_all();
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::snapshot() {
  std::vector<std::shared_ptr<Connection>> out;
  std::lock_guard lock(mutex_);
  for (auto& [key, weak] : open_) {
    // A connection already being destroyed no longer locks and is skipped; its destructor removes
    // its entry.
    if (auto connection = weak.lock()) out.push_back(std::move(connection));
  }
  return out;
}

size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool ConnectionRegistry::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wakeups and returns true at once if nothing is open.
  return emptied_.wait_until(lock, deadline, [this] { return open_.empty(); });
}

}  // namespace zarn::api::transport
