#pragma once

#include <prometheus/registry.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/metrics/change_metrics.h"
#include "internal/metrics/request_metrics.h"
#include "internal/metrics/task_metrics.h"

namespace zarn::metrics {

// A gauge's value as read at a scrape.
struct Reading {
  std::string name;
  std::string help;
  double value = 0;
};

// Reads gauges of state that lives elsewhere (a queue, a connection count) when metrics are
// scraped; it may leave out what it could not read.
using Reader = std::function<std::vector<Reading>()>;

// Every series of the process. The layers count into the part they are given by reference;
// what is cheaper to read than to count along is read at each scrape. Built at start-up, then
// only used, by any number of threads.
class Metrics {
 public:
  // The media type of scrape()'s text.
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4";

  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  RequestMetrics& requests() { return requests_; }
  TaskMetrics& tasks() { return tasks_; }
  StatementMetrics& statements() { return statements_; }
  ChangeMetrics& changes() { return changes_; }

  // Adds a reader for every later scrape. The process resident memory and uptime are read
  // without being asked.
  void readAtScrape(Reader reader);

  // Every series in the Prometheus text format.
  std::string scrape() const;

 private:
  std::vector<Reading> processReadings() const;

  prometheus::Registry registry_;
  RequestMetrics requests_{registry_};
  TaskMetrics tasks_{registry_};
  StatementMetrics statements_{registry_};
  ChangeMetrics changes_{registry_};
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  mutable std::mutex readersMu_;
  std::vector<Reader> readers_;
};

}  // namespace zarn::metrics
