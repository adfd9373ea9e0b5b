#include "internal/api/recoverer.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

#include "internal/log/logger.h"

namespace zarn::api {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? readable.get() : name;
}

// "std::out_of_range: vector::_M_range_check: ..." for the exception being handled.
std::string describeCurrentFault() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string text = type ? demangle(type->name()) : "unknown fault";
  try {
    throw;
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {
  }
  return text;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(std::size_t(n));
  }
}

// The trace shows the stages between the server and the point where the fault was caught;
// the throwing frames are already unwound by then, which the fault's text makes up for.
void reportFault(std::string_view fault) {
  static std::mutex reportMutex;  // faults are rare; keep concurrent reports apart
  std::lock_guard lock(reportMutex);
  std::string head = "panic: ";
  head += fault;
  head += "\n";
  writeAll(STDERR_FILENO, head);
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

void answerFault(const Request& req, Response& res) {
  res.clearBody();
  if (req.header("Connection") != "Upgrade") res.setStatus(500);
}

}  // namespace

Handler RecoveryMiddleware(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    try {
      next(req, res);
    } catch (...) {
      const std::string fault = describeCurrentFault();
      reportFault(fault);
      log::defaultLogger().error("handler fault",
                                 {{"method", req.method()}, {"path", req.path()}, {"err", fault}});
      answerFault(req, res);
    }
  };
}

}  // namespace zarn::api
