#include "internal/log/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zarn::log {
namespace {

void appendOffset(std::string& out, long offsetSeconds) {
  if (offsetSeconds == 0) {
    out += 'Z';
    return;
  }
  long minutes = std::labs(offsetSeconds) / 60;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  out += buf;
}

}  // namespace

std::string formatLocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, not a cast, so that times before 1970 keep a non-negative millisecond part.
  auto secs = floor<seconds>(t);
  auto millis = duration_cast<milliseconds>(t - secs).count();
  std::time_t whole = system_clock::to_time_t(secs);
  std::tm local{};
  localtime_r(&whole, &local);

  // Sized for any int in every field, as g++ at -O3 counts them (-Wformat-truncation); the real
  // text is 23 characters.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long long>(millis));
  std::string out = buf;
  appendOffset(out, local.tm_gmtoff);
  return out;
}

}  // namespace zarn::log
