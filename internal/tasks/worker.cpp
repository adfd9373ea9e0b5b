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

void Worker::markDone(const Context& ctx, std::vector<store::TaskEntity>& tasks) const {
  if (tasks.empty()) return;
  std::vector<std::string> ids;
  for (const auto& task : tasks) ids.push_back(task.ID);
  if (auto st = taskRepo_.MarkPhase(ctx, ids, domain::PhaseDone); !st) {
    if (!ctx.done()) {
      for (const auto& task : tasks)
        log::defaultLogger().error("markDone failed", {{"id", task.ID}, {"err", st.error()}});
    }
  } else {
    for (const auto& task : tasks) countDone(task);
  }
  tasks.clear();
}

// A task whose row is gone is deleted, with the row's other finished tasks, so that tasks of
// rows that no longer exist do not pile up. Those finished in this drain are marked first, or
// they would stay behind.
void Worker::remove(const Context& ctx, const store::TaskEntity& task,
                    std::vector<store::TaskEntity>& finished) const {
  markDone(ctx, finished);
  if (auto st = taskRepo_.RemoveOfGoneRow(ctx, task, domain::PhaseDone); !st) {
    if (!ctx.done())
      log::defaultLogger().error("task removal failed", {{"id", task.ID}, {"err", st.error()}});
    return;
  }
  countDone(task);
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

// Tasks come in batches; the ones that end "DONE" are written so by the next claim, in its
// commit, or on their own when the drain stops without one. A stop leaves the rest of a batch
// claimed, to run once stale after the next start, as it leaves the task it cuts short.
void Worker::drain(const Context& ctx) const {
  store::ClaimRequest claim{.readyPhase = std::string(domain::PhaseCreated),
                            .processingPhase = std::string(domain::PhaseProcessing),
                            .staleSeconds = staleTaskSeconds_,
                            .limit = kClaimBatch,
                            .finished = {},
                            .finishedPhase = std::string(domain::PhaseDone)};
  std::vector<store::TaskEntity> finished;
  while (!ctx.done()) {
    claim.finished.clear();
    for (const auto& task : finished) claim.finished.push_back(task.ID);
    auto claimed = taskRepo_.ClaimDue(ctx, claim);
    if (!claimed) {
      // A claim cut short by the stop is how every clean shutdown ends, not a failure.
      if (!ctx.done()) log::defaultLogger().error("claimNext failed", {{"err", claimed.error()}});
      break;
    }
    for (const auto& task : std::exchange(finished, {})) countDone(task);
    if (claimed->empty()) return;
    if (!runBatch(ctx, *claimed, finished)) break;
  }
  markDone(ctx, finished);
}

bool Worker::runBatch(const Context& ctx, const std::vector<store::TaskEntity>& batch,
                      std::vector<store::TaskEntity>& finished) const {
  for (const auto& task : batch) {
    if (ctx.done()) return false;
    switch (runClaimed(ctx, task)) {
      case Outcome::Finished:
        finished.push_back(task);
        break;
      case Outcome::RowGone:
        remove(ctx, task, finished);
        break;
      case Outcome::Repeated:
        break;
      case Outcome::Stopped:
        return false;
    }
  }
  return true;
}

}  // namespace zarn::tasks
