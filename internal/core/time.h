#pragma once

#include <chrono>

namespace zarn {

// Every time in the program is UTC with nanosecond precision.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

inline Time now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace zarn
