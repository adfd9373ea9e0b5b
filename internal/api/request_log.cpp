/*
 * Times each request through the rest of the chain, then counts it in the request metrics and
 * writes a debug log line. Matched requests go to their endpoint's own series, and unmatched ones
 * go to one of a fixed set of series resolved once when the middleware is built, so a client's
 * method name never creates a new series. Without metrics nothing is counted, and the log line is
 * formatted only when debug logging is on.
 */
#include "internal/api/request_log.h"

#include <array>
#include <cstdio>
#include <memory>

#include "internal/api/request_id.h"
#include "internal/api/route_tree.h"
#include "internal/log/logger.h"

namespace zarn::api {
namespace {

using Clock = std::chrono::steady_clock;

// The series of unmatched requests by method: one per method routes may take, then one for any
// other method, whose name is the client's to choose and so no label.
class UnmatchedSeries {
 public:
  explicit UnmatchedSeries(metrics::RequestMetrics& metrics) {
    for (std::size_t i = 0; i < kRouteMethods.size(); ++i)
      byMethod_[i] = &metrics.series(kUnmatchedRoute, kRouteMethods[i]);
    byMethod_.back() = &metrics.series(kUnmatchedRoute, "other");
  }

  metrics::RequestSeries& of(std::string_view method) const {
    const int index = routeMethodIndex(method);
    // A method routes may not take (index -1) lands in the last slot, the "other" series.
    return *byMethod_[index < 0 ? kRouteMethods.size() : std::size_t(index)];
  }

 private:
  std::array<metrics::RequestSeries*, kRouteMethods.size() + 1> byMethod_{};
};

// "1.204ms": microseconds are as fine as a request's time means anything.
std::string durationText(std::chrono::nanoseconds took) {
  char text[32];
  // 1204000 ns / 1e6 gives 1.204, written "1.204ms".
  std::snprintf(text, sizeof text, "%.3fms", double(took.count()) / 1e6);
  return text;
}

void logRequest(const Request& req, const Response& res, std::string_view route,
                std::chrono::nanoseconds took) {
  const auto* id = req.context().value<RequestID>();
  log::defaultLogger().debug("request", {{"id", id ? std::string_view(id->value) : std::string_view()},
                                         {"method", req.method()},
                                         {"route", route},
                                         {"status", res.status()},
                                         {"bytes", res.body().size()},
                                         {"duration", durationText(took)}});
}

}  // namespace

Middleware RequestLogMiddleware(metrics::RequestMetrics* metrics) {
  std::shared_ptr<const UnmatchedSeries> unmatched;
  if (metrics) unmatched = std::make_shared<const UnmatchedSeries>(*metrics);
  return [unmatched](Handler next) -> Handler {
    return [unmatched, next = std::move(next)](Request& req, Response& res) {
      const Clock::time_point entered = Clock::now();
      next(req, res);
      // A request stamped on arrival is timed from that stamp, so time spent before this stage
      // counts; a default (zero) stamp falls back to this stage's entry.
      const Clock::time_point received = req.receivedAt() != Clock::time_point{} ? req.receivedAt() : entered;
      const auto took = Clock::now() - received;
      const Endpoint* endpoint = req.route() ? req.route()->endpoint : nullptr;
      if (unmatched) {
        // An endpoint with no series is left uncounted.
        metrics::RequestSeries* series = endpoint ? endpoint->series : &unmatched->of(req.method());
        if (series) series->observe(res.status(), took);
      }
      if (log::defaultLogger().enabled(log::Level::Debug)) {
        logRequest(req, res, endpoint ? std::string_view(endpoint->pattern) : kUnmatchedRoute, took);
      }
    };
  };
}

}  // namespace zarn::api
