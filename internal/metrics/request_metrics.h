#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace zarn::metrics {

// The requests of one route and method: how many, by status class, and how long they took.
// Each series is made on its first request, so only what was asked for shows; after that an
// observation touches the library's counters alone.
class RequestSeries {
 public:
  RequestSeries(prometheus::Family<prometheus::Counter>& requests,
                prometheus::Family<prometheus::Histogram>& latency, std::string route, std::string method);

  void observe(int status, std::chrono::nanoseconds took);

 private:
  prometheus::Counter& requestsOfClass(std::size_t statusClass);
  prometheus::Histogram& latency();

  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& latencyFamily_;
  const std::string route_;
  const std::string method_;
  // Indexed by the status's hundreds, 1 to 5; 0 holds any status outside 100..599.
  std::array<std::atomic<prometheus::Counter*>, 6> byClass_{};
  std::atomic<prometheus::Histogram*> latency_{nullptr};
};

// The HTTP requests, by route pattern (never the path as sent), method and status class.
class RequestMetrics {
 public:
  explicit RequestMetrics(prometheus::Registry& registry);

  // The series of `route` and `method`, the same object for the same pair. Routes ask for theirs
  // when they are registered, so serving a request looks nothing up.
  RequestSeries& series(std::string_view route, std::string_view method);

 private:
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& latency_;
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<RequestSeries>, std::less<>> series_;
};

}  // namespace zarn::metrics
