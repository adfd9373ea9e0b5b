/*
 * Runs a program as a child process with its standard streams tied to files in a temporary
 * directory, then reads back what it wrote. runCommand writes the input file, forks, points the
 * files at the child's streams and executes the program. waitExit then reaps the child, killing it
 * once the time runs out, and only after that are the output files read.
 */
#include "internal/testsupport/command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "internal/core/file.h"
#include "internal/testsupport/test_node.h"

namespace zarn::testsupport {
namespace {

// Waits for the child until `timeout`, then kills it; its exit status, or -1 when killed.
int waitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  // Polls without blocking every 5 ms. Once the time is up, the child is killed and a blocking
  // wait reaps it, so no zombie is left behind.
  while (waitpid(pid, &st, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal reports 128 plus the signal's number, as shells do: SIGTERM (15)
  // gives 143.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

CommandResult runCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input,
                         std::chrono::milliseconds timeout) {
  TempDir files;
  const std::string in = files.path() + "/in", out = files.path() + "/out", err = files.path() + "/err";
  std::ofstream(in) << input;
  // Built before the fork: the child may only call what is safe after it.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int streams[][2] = {{open(in.c_str(), O_RDONLY), STDIN_FILENO},
                              {open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO},
                              {open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO}};
    for (const auto& [fd, target] : streams) {
      // Exit status 126 means a stream could not be set up, and 127 below means the program could
      // not be executed, since execv returns only when it fails.
      if (fd < 0 || dup2(fd, target) < 0) _exit(126);
      close(fd);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  CommandResult result;
  result.status = waitExit(pid, timeout);
  result.out = readFile(out).value_or("");
  result.err = readFile(err).value_or("");
  return result;
}

}  // namespace zarn::testsupport
