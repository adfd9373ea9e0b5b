#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/log/logger.h"

namespace zarn::agent_common {

// One part of a poll round, such as "read the VM twins, act, report them".
struct PollStep {
  std::string name;
  std::function<Status()> run;
};

// Runs every step once per interval until `ctx` ends. A failing step never ends the loop: the
// next round tries again. Its failure is logged at WARN when it begins or its error changes,
// and its recovery at INFO, so that a server away for a minute leaves two lines, not sixty.
void runPollLoop(const Context& ctx, const log::Logger& log, std::chrono::milliseconds interval,
                 const std::vector<PollStep>& steps);

}  // namespace zarn::agent_common
