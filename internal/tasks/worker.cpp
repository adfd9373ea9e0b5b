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

// A task ends "DONE"; one whose row is gone is deleted instead, with the row's other finished
// tasks, so that tasks of rows that no longer exist do not pile up.
Status Worker::finish(const Context& ctx, const store::TaskEntity& task, bool rowGone) const {
  if (rowGone) return taskRepo_.RemoveOfGoneRow(ctx, task, domain::PhaseDone);
  return taskRepo_.MarkPhase(ctx, task.ID, domain::PhaseDone);
}

void Worker::drain(const Context& ctx) const {
  const auto& log = log::defaultLogger();
  const std::string ready(domain::PhaseCreated), processing(domain::PhaseProcessing);
  while (!ctx.done()) {
    auto claimed = taskRepo_.ClaimNext(ctx, ready, processing, staleTaskSeconds_);
    if (!claimed) {
      // A claim cut short by the stop is how every clean shutdown ends, not a failure.
      if (!ctx.done()) log.error("claimNext failed", {{"err", claimed.error()}});
      return;
    }
    if (!*claimed) return;
    const store::TaskEntity& task = **claimed;
    const std::string_view resource = resourceLabel(task.Resource);
    if (metrics_) metrics_->claimed(resource);
    auto dispatched = dispatcher_.Dispatch(ctx, task);
    if (!dispatched && is(dispatched.error(), ErrMustBeRepeated)) {
      log.warn("task has to be repeated",
               {{"id", task.ID}, {"resource", task.Resource}, {"waitsFor", dispatched.error().message()}});
      if (metrics_) metrics_->repeated(resource);
      continue;
    }
    const bool rowGone = !dispatched && is(dispatched.error(), ErrRowGone);
    // Cut short by the stop, the task stays claimed and is claimed again once it is stale.
    if (!dispatched && !rowGone) return;
    if (auto st = finish(ctx, task, rowGone); !st) {
      if (!ctx.done())
        log.error(rowGone ? "task removal failed" : "markDone failed",
                  {{"id", task.ID}, {"err", st.error()}});
    } else if (metrics_) {
      metrics_->done(resource);
    }
  }
}

}  // namespace zarn::tasks
