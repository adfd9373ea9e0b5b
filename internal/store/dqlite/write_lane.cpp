#include "internal/store/dqlite/write_lane.h"

#include <algorithm>

namespace zarn::store::dqlite {

namespace {

using namespace std::chrono_literals;

// Statements a lane holder runs for others before it passes the duty on.
constexpr int kRunsForOthers = 8;

}  // namespace

bool WriteLane::await(std::unique_lock<std::mutex>& lock, const Context& ctx, Entry& entry) {
  while (!entry.finished && !entry.handedLane) {
    if (!entry.started && ctx.done()) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &entry));
      return false;
    }
    // Cancellation does not signal this variable, so look at the context now and then.
    entry.cv.wait_for(lock, 50ms);
  }
  return true;
}

Result<ExecResult> WriteLane::run(const Context& ctx, const Statement& statement) {
  std::unique_lock lock(mu_);
  if (busy_ || !queue_.empty()) {
    Entry entry;
    entry.statement = &statement;
    queue_.push_back(&entry);
    if (!await(lock, ctx, entry)) return fail(*ctx.err());
    if (entry.finished) return std::move(entry.result);
  }
  busy_ = true;
  lock.unlock();
  auto result = statement();
  drainAndPass();
  return result;
}

void WriteLane::drainAndPass() {
  std::unique_lock lock(mu_);
  for (int ran = 0; ran < kRunsForOthers && !queue_.empty() && queue_.front()->statement; ++ran) {
    Entry* next = queue_.front();
    queue_.pop_front();
    next->started = true;
    lock.unlock();
    auto result = (*next->statement)();
    lock.lock();
    next->result = std::move(result);
    next->finished = true;
    next->cv.notify_one();
  }
  passLane(lock);
}

void WriteLane::passLane(std::unique_lock<std::mutex>&) {
  if (queue_.empty()) {
    busy_ = false;
    return;
  }
  Entry* next = queue_.front();
  queue_.pop_front();
  next->started = true;
  next->handedLane = true;  // a transaction, or a writer that now runs the queue itself
  next->cv.notify_one();
}

Status WriteLane::enter(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!busy_ && queue_.empty()) {
    busy_ = true;
    return {};
  }
  Entry entry;
  queue_.push_back(&entry);
  if (!await(lock, ctx, entry)) return fail(*ctx.err());
  return {};
}

size_t WriteLane::waiting() {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void WriteLane::leave() {
  std::unique_lock lock(mu_);
  passLane(lock);
}

}  // namespace zarn::store::dqlite
