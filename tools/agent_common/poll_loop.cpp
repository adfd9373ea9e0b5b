/*
 * Runs every poll step in rounds and keeps one StepHealth per step, matched by index, so each
 * step's last error is tracked apart from the others.
 */
#include "tools/agent_common/poll_loop.h"

#include <optional>

namespace zarn::agent_common {
namespace {

// Remembers how a step last ended, so that only changes are logged.
class StepHealth {
 public:
  void record(const log::Logger& log, const std::string& step, const Status& result) {
    if (result) {
      if (lastError_) log.info("poll step recovered", {{"step", step}});
      lastError_.reset();
      return;
    }
    // The same message again logs nothing, while a different message logs a new warning.
    if (lastError_ == result.error().message()) return;
    lastError_ = result.error().message();
    log.warn("poll step failed", {{"step", step}, {"err", result.error()}});
  }

 private:
  std::optional<std::string> lastError_;
};

}  // namespace

void runPollLoop(const Context& ctx, const log::Logger& log, std::chrono::milliseconds interval,
                 const std::vector<PollStep>& steps) {
  std::vector<StepHealth> health(steps.size());
  while (!ctx.done()) {
    // Checking done here stops a round partway, without running the remaining steps.
    for (std::size_t i = 0; i < steps.size() && !ctx.done(); ++i) {
      health[i].record(log, steps[i].name, steps[i].run());
    }
    ctx.sleepFor(interval);
  }
}

}  // namespace zarn::agent_common
