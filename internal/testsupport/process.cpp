/*
 * Runs a program as a child whose stdout and stderr share one pipe, drained by a reader thread
 * into a buffer guarded by a mutex. waitFor and wait block on the condition variable the reader
 * signals for each chunk and at end of file. A status is recorded once; a timed-out wait stores
 * -1, so later waits return -1 and the destructor does not kill again. The destructor kills and
 * reaps a child with no status before joining the reader.
 */
#include "internal/testsupport/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace zarn::testsupport {

Process::Process(const std::string& program, const std::string& workDir,
                 const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  // Built before the fork: the child may only call what is safe after it.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // In the child, exit status 126 means the working directory could not be entered and 127 means
  // execv failed.
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    sigset_t none;
    sigemptyset(&none);
    // Clears the signal mask inherited from the parent so that signals the test sends, such as
    // SIGTERM, reach the child.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(workDir.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Closing the parent's write end lets the reader see end of file once every holder of the write
  // end has closed it.
  close(fds[1]);
  reader_ = std::thread([this, fd = fds[0]] { readOutput(fd); });
}

Process::~Process() {
  if (!status_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
}

void Process::readOutput(int fd) {
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    std::lock_guard lock(mu_);
    output_.append(buf, size_t(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Process::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate also wakes on a closed pipe; the second find tells a match from an exit.
  return cv_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos || closed_; }) &&
         output_.find(text) != std::string::npos;
}

void Process::signal(int sig) { kill(pid_, sig); }

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // A death by signal is reported as 128 plus the signal, so SIGKILL gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::unique_lock lock(mu_);  // the whole output, up to the closed pipe
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_; });
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::output() {
  std::lock_guard lock(mu_);
  return output_;
}

std::vector<std::string> Process::messages() {
  static const std::regex msg(R"( msg=("(?:[^"\\]|\\.)*"|\S+))");
  std::vector<std::string> out;
  std::string text = output();
  for (std::sregex_iterator it(text.begin(), text.end(), msg), end; it != end; ++it) {
    std::string m = (*it)[1].str();
    if (m.size() >= 2 && m.front() == '"') m = m.substr(1, m.size() - 2);
    out.push_back(m);
  }
  return out;
}

}  // namespace zarn::testsupport
