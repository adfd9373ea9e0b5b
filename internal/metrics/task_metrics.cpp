/*
 * Registers the task worker's and the database layer's Prometheus series on one registry and
 * records into them. TaskMetrics holds four counter families labelled by resource, and each event
 * adds or finds the child for that label and increments it. StatementMetrics holds one duration
 * histogram family, split into a read child and a write child with fixed buckets, and two counter
 * families keyed by statement name. Their children are cached in a map behind a shared mutex, so a
 * name already seen needs only a shared lock. The members are references to what Register and Add
 * return, so the registry must outlive both objects.
 */
#include "internal/metrics/task_metrics.h"

#include <map>
#include <string>

#include "internal/metrics/series.h"

namespace zarn::metrics {
namespace {

// Builds and registers one counter family and returns a reference to it; every family in this file
// gets its name and help text this way.
prometheus::Family<prometheus::Counter>& counter(prometheus::Registry& registry, const std::string& name,
                                                 const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

// From a tenth of a millisecond (a read on loopback) to a second (a write behind a long queue).
const prometheus::Histogram::BucketBoundaries kStatementBuckets = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1};

}  // namespace

TaskMetrics::TaskMetrics(prometheus::Registry& registry)
    : claimed_(counter(registry, "zarn_tasks_claimed_total", "Tasks the worker claimed, by resource.")),
      done_(counter(registry, "zarn_tasks_done_total",
                    "Tasks the worker finished (failed ones included), by resource.")),
      repeated_(counter(registry, "zarn_tasks_repeated_total",
                        "Tasks whose handler asked to run again once stale, by resource.")),
      failed_(counter(registry, "zarn_tasks_failed_total",
                      "Tasks whose row could not be read or whose handler failed, by resource.")) {}

void TaskMetrics::count(prometheus::Family<prometheus::Counter>& family, std::string_view resource) {
  // Add with labels already present returns the existing child, so repeated calls for one resource
  // increment a single series.
  family.Add({{"resource", std::string(resource)}}).Increment();
}

// Delegates so the histogram family is registered once and both the read and the write child can
// be taken from it in the other constructor.
StatementMetrics::StatementMetrics(prometheus::Registry& registry)
    : StatementMetrics(prometheus::BuildHistogram()
                           .Name("zarn_db_statement_duration_seconds")
                           .Help("Round trip of one statement to the database node, by kind.")
                           .Register(registry),
                       registry) {}

StatementMetrics::StatementMetrics(prometheus::Family<prometheus::Histogram>& durations,
                                   prometheus::Registry& registry)
    : reads_(durations.Add({{"kind", "read"}}, kStatementBuckets)),
      writes_(durations.Add({{"kind", "write"}}, kStatementBuckets)),
      runs_(counter(registry, "zarn_db_statements_total", "Statements run on the database node, by name.")),
      seconds_(counter(registry, "zarn_db_statement_seconds_total",
                       "Time the database node took for the statements, by name.")) {}

// seconds turns nanoseconds into double seconds: 250000 ns becomes 0.00025, which falls in the
// 0.00025 bucket because bucket bounds are inclusive upper limits.
void StatementMetrics::read(std::chrono::nanoseconds took) { reads_.Observe(seconds(took)); }
void StatementMetrics::write(std::chrono::nanoseconds took) { writes_.Observe(seconds(took)); }

void StatementMetrics::named(std::string_view statement, std::chrono::nanoseconds took) {
  ByName& series = byName(statement);
  series.runs.Increment();
  // The seconds counter keeps a running total, so dividing it by runs gives the mean time of that
  // statement.
  series.seconds.Increment(seconds(took));
}

StatementMetrics::ByName& StatementMetrics::byName(std::string_view statement) {
  {
    // Fast path: once a name is cached, many threads can look it up at the same time under the
    // shared lock.
    std::shared_lock lock(mu_);
    if (auto found = byName_.find(statement); found != byName_.end()) return found->second;
  }
  std::unique_lock lock(mu_);
  // Checked again under the exclusive lock, because another thread may have inserted the name
  // between the two locks; only a name still missing reaches the Add calls below.
  if (auto found = byName_.find(statement); found != byName_.end()) return found->second;
  const std::map<std::string, std::string> labels{{"statement", std::string(statement)}};
  // References to unordered_map values stay valid when later inserts rehash, so the caller can
  // keep using the returned series after the lock is released.
  return byName_.try_emplace(std::string(statement), ByName{runs_.Add(labels), seconds_.Add(labels)})
      .first->second;
}

}  // namespace zarn::metrics
