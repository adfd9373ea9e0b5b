#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "internal/testsupport/command.h"
#include "internal/testsupport/test_node.h"

namespace zarn::zarnctl {

// What bash offers with the completion script the build wrote, for the words typed so far: the
// script run as bash runs it at a TAB, with the zarnctl beside it first on the PATH and `env`
// added to the environment.
inline testsupport::CommandResult runBashCompletion(const std::string& typed,
                                                    std::map<std::string, std::string> env) {
  const std::string dir = testsupport::binaryDir() + "/tools/zarnctl";
  env["PATH"] = dir + ":" + std::getenv("PATH");
  return testsupport::runCommand(
      "/bin/bash",
      {"-c", "source " + dir + "/zarnctl.bash-completion && COMP_WORDS=(" + typed +
                 ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _zarnctl; echo \"${COMPREPLY[*]}\""},
      env);
}

}  // namespace zarn::zarnctl
