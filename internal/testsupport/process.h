#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarn::testsupport {

// A child process whose standard output (and error) is collected in the background, for tests
// that run the real binary.
class Process {
 public:
  Process(const std::string& program, const std::string& workDir,
          const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {});
  ~Process();

  // Waits until the output holds `text`; false when the time runs out or the process exits first.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int sig);
  pid_t pid() const { return pid_; }
  // The exit status, or nullopt when it did not end in time (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string output();
  // The output's lines that carry msg=..., in order, as their message texts.
  std::vector<std::string> messages();

 private:
  void readOutput(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool closed_ = false;
};

}  // namespace zarn::testsupport
