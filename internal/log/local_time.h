#pragma once

#include <chrono>
#include <string>

namespace zarn::log {

// `t` on the local wall clock with milliseconds (truncated) and the zone offset, e.g.
// "2024-03-05T12:38:09.040+05:30", or "...Z" where the local offset is zero.
std::string formatLocalTime(std::chrono::system_clock::time_point t);

}  // namespace zarn::log
