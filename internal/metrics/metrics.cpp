/*
 * Builds the scrape text from three sources: what the layers counted into the registry, the
 * process's resident memory and uptime, and gauges returned by registered readers. Each reading
 * becomes an unlabelled gauge family, and everything is serialised together in the Prometheus text
 * format.
 */
#include "internal/metrics/metrics.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

namespace zarn::metrics {
namespace {

prometheus::MetricFamily gaugeFamily(const Reading& reading) {
  prometheus::MetricFamily family{reading.name, reading.help, prometheus::MetricType::Gauge, {}};
  family.metric.emplace_back().gauge.value = reading.value;
  return family;
}

// The resident set as the kernel counts it: the second field of /proc/self/statm, in pages.
std::optional<double> residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  // If the file cannot be opened or parsed, the resident series is left out of the scrape rather
  // than reported as zero.
  if (!(statm >> size >> resident)) return std::nullopt;
  // Pages times the page size gives bytes, e.g. 2560 pages of 4096 bytes is 10485760.
  return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

}  // namespace

Metrics::Metrics() = default;

void Metrics::readAtScrape(Reader reader) {
  std::lock_guard lock(readersMu_);
  readers_.push_back(std::move(reader));
}

std::vector<Reading> Metrics::processReadings() const {
  std::vector<Reading> out;
  if (auto rss = residentBytes()) {
    out.push_back({"zarn_process_resident_memory_bytes", "Resident memory of the process.", *rss});
  }
  const std::chrono::duration<double> up = std::chrono::steady_clock::now() - started_;
  out.push_back({"zarn_process_uptime_seconds", "Time since the process started.", up.count()});
  return out;
}

std::string Metrics::scrape() const {
  std::vector<prometheus::MetricFamily> families = registry_.Collect();
  std::vector<Reading> readings = processReadings();
  std::vector<Reader> readers;
  {
    std::lock_guard lock(readersMu_);
    // Readers are copied under the lock and called without it. A slow reader therefore does not
    // block readAtScrape, and a reader added during a scrape is first called on the next one.
    readers = readers_;
  }
  for (const Reader& reader : readers) {
    for (Reading& reading : reader()) readings.push_back(std::move(reading));
  }
  for (const Reading& reading : readings) families.push_back(gaugeFamily(reading));
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

}  // namespace zarn::metrics
