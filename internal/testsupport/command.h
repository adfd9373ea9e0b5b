#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zarn::testsupport {

// How a command ended: its exit status (-1 when it ran out of time and was killed) and what it
// wrote to each stream.
struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` to its end with `input` on its standard input (a file, so never a terminal),
// its two output streams kept apart, and `env` added to the environment.
CommandResult runCommand(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace zarn::testsupport
