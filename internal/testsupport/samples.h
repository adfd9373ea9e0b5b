#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::testsupport {

// The value of one sample in Prometheus text, named with its labels as the text writes them
// (`zarn_tasks_done_total{resource="VM"}`); nullopt when the text has no such sample.
inline std::optional<double> sampleValue(std::string_view text, std::string_view series) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::stod(std::string(line.substr(series.size() + 1)));
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace zarn::testsupport
