#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zarn::api::transport {

class Connection;

// The open connections, so that a shutdown can reach them and wait for them. Touched when a
// connection opens or closes, never per request.
class ConnectionRegistry {
 public:
  void add(const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  std::vector<std::shared_ptr<Connection>> snapshot();
  size_t size() const;
  // True once no connection is left; false when `deadline` came first.
  bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> open_;
};

}  // namespace zarn::api::transport
