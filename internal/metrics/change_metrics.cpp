/*
 * Registers three unlabelled series in the given registry and keeps references to their single
 * children. The increment and decrement methods then reach the library's objects without a lookup.
 */
#include "internal/metrics/change_metrics.h"

namespace zarn::metrics {

// Each Add({}) creates its family's one child with no labels.
ChangeMetrics::ChangeMetrics(prometheus::Registry& registry)
    : open_(prometheus::BuildGauge()
                .Name("zarn_change_streams_open")
                .Help("Change streams open now.")
                .Register(registry)
                .Add({})),
      sent_(prometheus::BuildCounter()
                .Name("zarn_changes_sent_total")
                .Help("Changes sent, counted once per stream that got them.")
                .Register(registry)
                .Add({})),
      drops_(prometheus::BuildCounter()
                 .Name("zarn_change_stream_drops_total")
                 .Help("Change streams closed because their reader fell too far behind.")
                 .Register(registry)
                 .Add({})) {}

}  // namespace zarn::metrics
