/*
 * Points the default logger at a file in a private temporary directory until destruction, then
 * restores the previous one; text() rereads the whole file and lines() filters it.
 */
#include "internal/testsupport/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace zarn::testsupport {

LogCapture::LogCapture()
    : fd_(open((dir_.path() + "/log").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600)),
      logger_(std::make_unique<log::Logger>(fd_)),
      previous_(log::defaultLogger()) {
  log::setDefault(*logger_);
}

LogCapture::~LogCapture() {
  log::setDefault(previous_);
  close(fd_);
}

std::string LogCapture::text() const {
  std::ifstream in(dir_.path() + "/log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LogCapture::lines(const std::string& msg) const {
  std::vector<std::string> out;
  std::stringstream all(text());
  // A bare msg must be followed by a space, which the appended one supplies at line end, so
  // msg=run does not match msg=running.
  const std::string bare = " msg=" + msg + " ", quoted = " msg=\"" + msg + "\"";
  for (std::string line; std::getline(all, line);) {
    if ((line + " ").find(bare) != std::string::npos || line.find(quoted) != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

}  // namespace zarn::testsupport
