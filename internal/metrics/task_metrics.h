#pragma once

#include <chrono>
#include <string_view>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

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

// How long the database node took for each statement, reads and writes apart.
class StatementMetrics {
 public:
  explicit StatementMetrics(prometheus::Registry& registry);

  void read(std::chrono::nanoseconds took);
  void write(std::chrono::nanoseconds took);

 private:
  explicit StatementMetrics(prometheus::Family<prometheus::Histogram>& family);

  prometheus::Histogram& reads_;
  prometheus::Histogram& writes_;
};

}  // namespace zarn::metrics
