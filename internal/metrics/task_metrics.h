#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <chrono>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarn::metrics {

// What the task worker does, by task resource ("VM", "Disk", …; never a row's id).
class TaskMetrics {
 public:
  explicit TaskMetrics(prometheus::Registry& registry);

  void claimed(std::string_view resource) { count(claimed_, resource); }
  void done(std::string_view resource) { count(done_, resource); }
  void repeated(std::string_view resource) { count(repeated_, resource); }
  void failed(std::string_view resource) { count(failed_, resource); }

 private:
  static void count(prometheus::Family<prometheus::Counter>& family, std::string_view resource);

  prometheus::Family<prometheus::Counter>& claimed_;
  prometheus::Family<prometheus::Counter>& done_;
  prometheus::Family<prometheus::Counter>& repeated_;
  prometheus::Family<prometheus::Counter>& failed_;
};

// How long the database node took for each statement: reads and writes apart, as a histogram,
// and by the statement's name, as a count and a sum of seconds. The names are few and fixed at
// start-up (a repository's statements, a transaction's own, "other"), so the series by name stay
// few; a histogram for each would multiply them by its buckets.
class StatementMetrics {
 public:
  explicit StatementMetrics(prometheus::Registry& registry);

  void read(std::chrono::nanoseconds took);
  void write(std::chrono::nanoseconds took);
  // One run of the statement named `statement`.
  void named(std::string_view statement, std::chrono::nanoseconds took);

 private:
  struct ByName {
    prometheus::Counter& runs;
    prometheus::Counter& seconds;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  StatementMetrics(prometheus::Family<prometheus::Histogram>& durations, prometheus::Registry& registry);
  ByName& byName(std::string_view statement);

  prometheus::Histogram& reads_;
  prometheus::Histogram& writes_;
  prometheus::Family<prometheus::Counter>& runs_;
  prometheus::Family<prometheus::Counter>& seconds_;
  std::shared_mutex mu_;
  std::unordered_map<std::string, ByName, NameHash, std::equal_to<>> byName_;
};

}  // namespace zarn::metrics
