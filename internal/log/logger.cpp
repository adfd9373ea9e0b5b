/*
 * Builds each record as one key=value line: the local time, the level name, the message and the
 * attributes, with values quoted only where needed. The line is then written to the descriptor in
 * a single locked loop. A process-wide default logger is kept behind an atomic pointer.
 */
#include "internal/log/logger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "internal/log/local_time.h"
#include "internal/log/quote.h"

namespace zarn::log {

Logger::Logger(int fd, Level level) : fd_(fd), level_(level) {}

void Logger::debug(std::string_view msg, std::initializer_list<Attr> attrs) const {
  log(Level::Debug, msg, attrs);
}

void Logger::info(std::string_view msg, std::initializer_list<Attr> attrs) const {
  log(Level::Info, msg, attrs);
}

void Logger::warn(std::string_view msg, std::initializer_list<Attr> attrs) const {
  log(Level::Warn, msg, attrs);
}

void Logger::error(std::string_view msg, std::initializer_list<Attr> attrs) const {
  log(Level::Error, msg, attrs);
}

void Logger::log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) const {
  // Returning before any formatting means a dropped record costs only one relaxed load.
  if (!enabled(level)) return;
  std::string line = "time=" + formatLocalTime(std::chrono::system_clock::now());
  line += " level=";
  line += levelName(level);
  line += " msg=";
  appendValue(line, msg);
  for (const Attr& attr : attrs) {
    line += ' ';
    appendValue(line, attr.key);
    line += '=';
    attr.value.appendTo(line);
  }
  line += '\n';
  writeLine(line);
}

void Logger::writeLine(std::string_view line) const {
  // The lock covers the whole retry loop, so a partial write is finished before another thread's
  // line can start.
  std::lock_guard lock(writeMutex_);
  while (!line.empty()) {
    ssize_t written = ::write(fd_, line.data(), line.size());
    // EINTR means the call was interrupted before it wrote anything, so retrying the same
    // remainder loses nothing.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a failing log has nowhere to report to
    line.remove_prefix(static_cast<size_t>(written));
  }
}

namespace {

std::atomic<const Logger*>& current() {
  static const Logger standardOutput;
  // Both statics are built on the first call, so the standard-output logger exists before any
  // caller uses it, whatever the order of static initialisation.
  static std::atomic<const Logger*> logger{&standardOutput};
  return logger;
}

}  // namespace

const Logger& defaultLogger() { return *current().load(std::memory_order_acquire); }

void setDefault(const Logger& logger) { current().store(&logger, std::memory_order_release); }

}  // namespace zarn::log
