#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/log/logger.h"
#include "internal/testsupport/test_node.h"

namespace zarn::testsupport {

// Makes a file-backed logger the process-wide one for the object's life, so tests can read what
// the code under test logged.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string text() const;
  // The lines whose msg is `msg`.
  std::vector<std::string> lines(const std::string& msg) const;

 private:
  TempDir dir_;
  int fd_;
  std::unique_ptr<log::Logger> logger_;
  const log::Logger& previous_;
};

}  // namespace zarn::testsupport
