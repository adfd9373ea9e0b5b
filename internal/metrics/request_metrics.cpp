/*
 * Keeps the request series for each route and method. RequestMetrics owns the two labelled
 * families and a map of RequestSeries created under a mutex. Each RequestSeries adds its counter
 * for a status class, and its latency histogram, on first use, then keeps the child in an atomic
 * pointer for later observations.
 */
#include "internal/metrics/request_metrics.h"

#include "internal/metrics/series.h"

namespace zarn::metrics {
namespace {

constexpr std::array<std::string_view, 6> kStatusClasses = {"other", "1xx", "2xx", "3xx", "4xx", "5xx"};

// For example, 404 / 100 gives 4 (4xx). Both 0 and 600 fall outside the range and give 0 (other).
std::size_t statusClass(int status) { return status >= 100 && status <= 599 ? std::size_t(status / 100) : 0; }

// From half a millisecond (a health probe) to ten seconds (a request held by a busy node).
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace

RequestSeries::RequestSeries(prometheus::Family<prometheus::Counter>& requests,
                             prometheus::Family<prometheus::Histogram>& latency, std::string route,
                             std::string method)
    : requests_(requests), latencyFamily_(latency), route_(std::move(route)), method_(std::move(method)) {}

void RequestSeries::observe(int status, std::chrono::nanoseconds took) {
  requestsOfClass(statusClass(status)).Increment();
  latency().Observe(seconds(took));
}

prometheus::Counter& RequestSeries::requestsOfClass(std::size_t statusClass) {
  // The factory adds the child labelled with the route, the method and the class name, e.g.
  // code="4xx" for index 4.
  return madeOnce(byClass_[statusClass], [&]() -> prometheus::Counter& {
    return requests_.Add(
        {{"route", route_}, {"method", method_}, {"code", std::string(kStatusClasses[statusClass])}});
  });
}

prometheus::Histogram& RequestSeries::latency() {
  return madeOnce(latency_, [&]() -> prometheus::Histogram& {
    // Every route and method pair shares the same bucket boundaries.
    return latencyFamily_.Add({{"route", route_}, {"method", method_}}, kLatencyBuckets);
  });
}

RequestMetrics::RequestMetrics(prometheus::Registry& registry)
    : requests_(prometheus::BuildCounter()
                    .Name("zarn_http_requests_total")
                    .Help("HTTP requests answered, by route pattern, method and status class.")
                    .Register(registry)),
      latency_(prometheus::BuildHistogram()
                   .Name("zarn_http_request_duration_seconds")
                   .Help("Time from a complete request to its answer, by route pattern and method.")
                   .Register(registry)) {}

RequestSeries& RequestMetrics::series(std::string_view route, std::string_view method) {
  std::lock_guard lock(mu_);
  // The key holds owned strings so the map can keep it. The series gets its own copies for its
  // labels.
  auto key = std::make_pair(std::string(route), std::string(method));
  auto& slot = series_[key];
  // Each series lives on the heap and is never removed, so the reference returned stays valid
  // while this object lives.
  if (!slot) slot = std::make_unique<RequestSeries>(requests_, latency_, key.first, key.second);
  return *slot;
}

}  // namespace zarn::metrics
