#include "internal/tasks/worker.h"

#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"

namespace zarn::tasks {

using Clock = Context::Clock;

std::string durationText(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string out;
  if (ms >= 3'600'000) out += std::to_string(ms / 3'600'000) + "h";
  if (ms >= 60'000) out += std::to_string(ms / 60'000 % 60) + "m";
  out += std::to_string(ms / 1000 % 60);
  if (int64_t frac = ms % 1000; frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

void Worker::Run(const Context& ctx) const {
  const auto& log = log::defaultLogger();
  log.info("task worker started",
           {{"pollInterval", durationText(pollInterval_)}, {"staleTaskSeconds", staleTaskSeconds_}});
  auto nextTick = Clock::now() + pollInterval_;
  auto nextPrune = Clock::now();
  drain(ctx);
  while (!ctx.done()) {
    if (retention_ && Clock::now() >= nextPrune) {
      retention_->prune(ctx);
      nextPrune = Clock::now() + kPruneEvery;
    }
    if (auto now = Clock::now(); now < nextTick) {
      if (ctx.sleepFor(nextTick - now)) break;
      nextTick += pollInterval_;
    } else {
      // The drain outlasted the period: one tick is due now, the ones missed meanwhile are dropped.
      auto missed = (now - nextTick) / pollInterval_;
      nextTick += pollInterval_ * (missed + 1);
    }
    drain(ctx);
  }
  log.info("task worker stopping");
}

void Worker::countDone(const store::TaskEntity& task) const {
  if (metrics_) metrics_->done(resourceLabel(task.Resource));
}

void Worker::ended(const Context& ctx, const store::TaskEntity& task, const Status& written,
                   std::string_view failure) const {
  if (written) {
    countDone(task);
    return;
  }
  if (!ctx.done()) log::defaultLogger().error(failure, {{"id", task.ID}, {"err", written.error()}});
}

Worker::Outcome Worker::runClaimed(const Context& ctx, const store::TaskEntity& task) const {
  const std::string_view resource = resourceLabel(task.Resource);
  if (metrics_) metrics_->claimed(resource);
  auto dispatched = dispatcher_.Dispatch(ctx, task);
  if (dispatched) return Outcome::Finished;
  if (is(dispatched.error(), ErrMustBeRepeated)) {
    log::defaultLogger().warn(
        "task has to be repeated",
        {{"id", task.ID}, {"resource", task.Resource}, {"waitsFor", dispatched.error().message()}});
    if (metrics_) metrics_->repeated(resource);
    return Outcome::Repeated;
  }
  // Cut short by the stop, the task stays claimed and is claimed again once it is stale.
  if (!is(dispatched.error(), ErrRowGone)) return Outcome::Stopped;
  return Outcome::RowGone;
}

// A finished task ends "DONE" in the commit that claims the next one: one commit per task, and
// the claim follows the run at once, so the mark waits for no other task's run. When nothing is
// due, the claim writes the mark alone. A crash re-runs at most the task that ran last.
void Worker::drain(const Context& ctx) const {
  store::ClaimRequest claim{.readyPhase = std::string(domain::PhaseCreated),
                            .processingPhase = std::string(domain::PhaseProcessing),
                            .staleSeconds = staleTaskSeconds_,
                            .finished = std::nullopt,
                            .finishedPhase = std::string(domain::PhaseDone)};
  std::optional<store::TaskEntity> finished;
  while (!ctx.done()) {
    claim.finished = finished ? std::optional(finished->ID) : std::nullopt;
    auto claimed = taskRepo_.ClaimDue(ctx, claim);
    if (!claimed) {
      // A claim cut short by the stop is how every clean shutdown ends, not a failure.
      if (!ctx.done()) log::defaultLogger().error("claimNext failed", {{"err", claimed.error()}});
      break;
    }
    if (finished) countDone(*std::exchange(finished, std::nullopt));
    if (!*claimed) return;
    const store::TaskEntity& task = **claimed;
    switch (runClaimed(ctx, task)) {
      case Outcome::Finished:
        finished = task;
        break;
      case Outcome::RowGone:
        // Deleted with the row's finished tasks, so that tasks of gone rows do not pile up.
        ended(ctx, task, taskRepo_.RemoveOfGoneRow(ctx, task, domain::PhaseDone), "task removal failed");
        break;
      case Outcome::Repeated:
        break;
      case Outcome::Stopped:
        return;
    }
  }
  if (finished)
    ended(ctx, *finished, taskRepo_.MarkPhase(ctx, finished->ID, domain::PhaseDone), "markDone failed");
}

}  // namespace zarn::tasks
