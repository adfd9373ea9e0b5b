#pragma once

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

namespace zarn::metrics {

// The change streams: how many are open, what they sent and how many readers were too slow.
class ChangeMetrics {
 public:
  explicit ChangeMetrics(prometheus::Registry& registry);

  void opened() { open_.Increment(); }
  void closed() { open_.Decrement(); }
  void sent(double changes) { sent_.Increment(changes); }
  void dropped() { drops_.Increment(); }

 private:
  prometheus::Gauge& open_;
  prometheus::Counter& sent_;
  prometheus::Counter& drops_;
};

}  // namespace zarn::metrics
