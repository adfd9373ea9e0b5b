#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarn::api::transport {

// Runs blocking request handlers off the I/O threads. Threads are started when a job finds
// none idle, up to `maxThreads`; past that, jobs wait in order.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  void post(std::function<void()> job);
  // Lets running jobs finish, drops the queued ones and joins the threads.
  void stop();

 private:
  void run();

  const std::size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};


}  // namespace zarn::api::transport
