#pragma once

#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "internal/log/attr.h"
#include "internal/log/level.h"

namespace zarn::log {

// Writes one key=value line per record at or above its level (INFO unless set):
//   time=<local time> level=INFO msg=<message> key=value ...
// Lines from concurrent callers never interleave: each is written whole under a lock.
class Logger {
 public:
  // The logger writes to `fd` but neither owns nor closes it.
  explicit Logger(int fd = STDOUT_FILENO, Level level = Level::Info);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Records below `level` are dropped from now on.
  void setLevel(Level level) { level_.store(level, std::memory_order_relaxed); }
  // Whether a record of `level` is written; callers check it before building a costly record.
  bool enabled(Level level) const { return level >= level_.load(std::memory_order_relaxed); }

  void debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;
  void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const;

 private:
  void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const;
  void writeLine(std::string_view line) const;

  int fd_;
  std::atomic<Level> level_;
  mutable std::mutex writeMutex_;
};

// The process-wide logger: one on standard output until setDefault installs another.
const Logger& defaultLogger();
// Makes `logger` the process-wide logger; it must outlive every later use of defaultLogger().
void setDefault(const Logger& logger);

}  // namespace zarn::log
