#include "internal/api/change_feed.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "internal/domain/time_format.h"
#include "internal/json/writer.h"
#include "internal/log/logger.h"

namespace zarn::api {

namespace {

using Clock = std::chrono::steady_clock;
using SharedEvent = std::shared_ptr<const ChangeEvent>;

void encodeRecord(json::Writer& w, const service::ChangeRecord& record) {
  std::visit([&w](const auto& r) { encode(w, r); }, record);
}

}  // namespace

ChangeEvent changeEvent(const service::Change& change) {
  json::Writer data;
  data.beginObject();
  data.member("op", change.op);
  data.member("at", domain::formatTime(change.at));
  data.key("record");
  encodeRecord(data, change.record);
  data.endObject();
  auto frame = std::make_shared<std::string>();
  frame->reserve(data.text().size() + change.kind.size() + 40);
  *frame += "id: " + std::to_string(change.seq) + "\nevent: " + change.kind + "\ndata: ";
  *frame += data.text();
  *frame += "\n\n";
  return {change.seq, change.kind, change.projectID, std::move(frame)};
}

bool ChangeFilter::shows(const ChangeEvent& event) const {
  if (project && event.projectID && *event.projectID != *project) return false;
  return !kinds || std::find(kinds->begin(), kinds->end(), event.kind) != kinds->end();
}

// A subscription as the hub keeps it. Its cursor (every change up to it was delivered or is not
// shown) belongs to whichever thread holds the subscription in its list: the replay thread, the
// hub, or, while it waits for room, nobody. Lists change hands under the hub's lock.
struct HubSubscription final : ChangeSubscription, std::enable_shared_from_this<HubSubscription> {
  enum class State { Replaying, Parked, Joining, Live };

  HubSubscription(std::weak_ptr<ChangeHub> hub, std::weak_ptr<ChangeSubscriber> subscriber,
                  ChangeFilter filter, int64_t cursor)
      : hub(std::move(hub)), subscriber(std::move(subscriber)), filter(std::move(filter)), cursor(cursor) {}

  void resume() override;
  void cancel() override;
  // The subscriber, unless it is gone or cancelled.
  std::shared_ptr<ChangeSubscriber> receiver() const {
    return cancelled.load() ? nullptr : subscriber.lock();
  }

  const std::weak_ptr<ChangeHub> hub;
  const std::weak_ptr<ChangeSubscriber> subscriber;
  const ChangeFilter filter;
  int64_t cursor;
  State state = State::Replaying;  // under the hub's lock
  std::atomic<bool> cancelled{false};
};

using SharedSubscription = std::shared_ptr<HubSubscription>;

class ChangeHub : public std::enable_shared_from_this<ChangeHub> {
 public:
  ChangeHub(const service::ChangeService& changes, ChangeFeed::Options options)
      : changes_(changes), options_(options) {
    auto [ctx, cancel] = Context::background().withCancel();
    ctx_ = ctx;
    cancelReads_ = cancel;
  }

  Result<store::ChangeBounds> bounds(const Context& ctx) const { return changes_.Bounds(ctx); }

  std::shared_ptr<ChangeSubscription> subscribe(const std::shared_ptr<ChangeSubscriber>& subscriber,
                                                ChangeFilter filter, int64_t after) {
    auto sub = std::make_shared<HubSubscription>(weak_from_this(), subscriber, std::move(filter), after);
    std::lock_guard lock(mu_);
    if (stopping_) return sub;
    startThreads();
    ++active_;
    replaying_.push_back(sub);
    replayWake_.notify_one();
    hubWake_.notify_one();
    return sub;
  }

  void notify() {
    if (active_.load() == 0) return;
    std::lock_guard lock(mu_);
    notified_ = true;
    hubWake_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    cancelReads_();
    hubWake_.notify_all();
    replayWake_.notify_all();
    if (hub_.joinable()) hub_.join();
    if (replayer_.joinable()) replayer_.join();
    std::lock_guard lock(mu_);
    live_.clear();
    joining_.clear();
    replaying_.clear();
  }

  void resume(const SharedSubscription& sub) {
    std::lock_guard lock(mu_);
    if (stopping_ || sub->state != HubSubscription::State::Parked) return;
    sub->state = HubSubscription::State::Replaying;
    replaying_.push_back(sub);
    replayWake_.notify_one();
  }

  void cancelled() {
    std::lock_guard lock(mu_);
    --active_;
    hubWake_.notify_one();
  }

 private:
  void startThreads() {
    if (started_) return;
    started_ = true;
    hub_ = std::thread([this] { runHub(); });
    replayer_ = std::thread([this] { runReplay(); });
  }

  // ---- The hub thread.

  void runHub() {
    std::unique_lock lock(mu_);
    auto nextPoll = Clock::now();
    while (!stopping_) {
      if (active_.load() == 0) {
        goIdle();
        hubWake_.wait(lock, [this] { return stopping_ || active_.load() > 0; });
        nextPoll = Clock::now();
        continue;
      }
      hubWake_.wait_until(lock, nextPoll,
                          [this] { return stopping_ || notified_ || (current_ && !joining_.empty()); });
      if (stopping_) break;
      const bool read = notified_ || Clock::now() >= nextPoll;
      notified_ = false;
      lock.unlock();
      if (read) {
        nextPoll = Clock::now() + options_.pollEvery;
        if (current_ || catchUp()) readNew();
      }
      if (current_) admit();
      deliverRecent();
      dropGone();
      lock.lock();
      // A burst of commits is read once after the pause, not once each.
      if (read) hubWake_.wait_for(lock, options_.readGap, [this] { return stopping_; });
    }
  }

  // No one listens: what the hub holds would go stale.
  void goIdle() {
    recent_.clear();
    live_.clear();
    current_ = false;
    covered_ = std::numeric_limits<int64_t>::max();
  }

  // Starts reading at the newest change when the hub was idle.
  bool catchUp() {
    auto bounds = changes_.Bounds(ctx_);
    if (!bounds) {
      if (!ctx_.done()) log::defaultLogger().warn("change feed read failed", {{"err", bounds.error()}});
      return false;
    }
    last_ = covered_ = bounds->last;
    current_ = true;
    return true;
  }

  // Reads every change after the last one read, a page at a time, each page delivered before
  // the next, so that no change leaves memory before every live subscriber had it.
  void readNew() {
    for (;;) {
      auto page =
          changes_.Read(ctx_, {.after = last_, .project = {}, .kinds = {}, .limit = options_.pageSize});
      if (!page) {
        if (!ctx_.done()) log::defaultLogger().warn("change feed read failed", {{"err", page.error()}});
        return;
      }
      if (page->bounds.pruned > last_) skipPruned(page->bounds.pruned);
      for (const auto& change : page->changes)
        remember(std::make_shared<const ChangeEvent>(changeEvent(change)));
      last_ = std::max(last_, page->through);
      if (page->caughtUp) return;
      deliverRecent();
    }
  }

  void remember(SharedEvent event) {
    recent_.push_back(std::move(event));
    while (recent_.size() > options_.recentLimit) {
      covered_ = recent_.front()->seq;
      recent_.pop_front();
    }
  }

  // Changes went before the hub read them: whoever was still to get them cannot.
  void skipPruned(int64_t pruned) {
    for (const auto& sub : live_) {
      if (sub->cursor >= pruned) continue;
      if (auto receiver = sub->receiver()) receiver->expire();
      sub->cancel();
    }
    recent_.clear();
    last_ = covered_ = pruned;
  }

  // Subscriptions whose replay ended go live where the hub's memory reaches back to them; the
  // others replay further.
  void admit() {
    std::lock_guard lock(mu_);
    for (auto& sub : std::exchange(joining_, {})) {
      if (sub->cursor >= covered_) {
        sub->state = HubSubscription::State::Live;
        live_.push_back(std::move(sub));
      } else {
        sub->state = HubSubscription::State::Replaying;
        replaying_.push_back(std::move(sub));
        replayWake_.notify_one();
      }
    }
  }

  // A subscriber that went away without cancelling counts as cancelled.
  void dropGone() {
    std::erase_if(live_, [](const SharedSubscription& sub) {
      if (sub->receiver()) return false;
      sub->cancel();
      return true;
    });
  }

  void deliverRecent() {
    for (const auto& sub : live_) {
      if (sub->cursor >= last_) continue;
      auto receiver = sub->receiver();
      if (!receiver) continue;
      auto next = std::upper_bound(recent_.begin(), recent_.end(), sub->cursor,
                                   [](int64_t seq, const SharedEvent& event) { return seq < event->seq; });
      for (; next != recent_.end(); ++next) {
        if (sub->filter.shows(**next) && !receiver->deliver(**next)) {
          sub->cancel();
          break;
        }
      }
      sub->cursor = last_;
    }
  }

  // ---- The replay thread.

  void runReplay() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      replayWake_.wait(lock, [this] { return stopping_ || !replaying_.empty(); });
      if (stopping_) break;
      auto sub = std::move(replaying_.front());
      replaying_.pop_front();
      lock.unlock();
      replayPage(sub);
      lock.lock();
    }
  }

  void replayPage(const SharedSubscription& sub) {
    auto receiver = sub->receiver();
    if (!receiver) return sub->cancel();
    auto page = changes_.Read(ctx_, {.after = sub->cursor,
                                     .project = sub->filter.project,
                                     .kinds = sub->filter.kinds,
                                     .limit = options_.pageSize});
    if (!page) {
      if (ctx_.done()) return;
      log::defaultLogger().warn("change replay failed", {{"err", page.error()}});
      return receiver->expire();
    }
    // What it asked for is no longer all there: its client learns so when it asks again.
    if (page->bounds.pruned > sub->cursor) return receiver->expire();
    for (const auto& change : page->changes) {
      if (!receiver->deliver(changeEvent(change))) return sub->cancel();
    }
    sub->cursor = page->through;
    handBack(sub, *receiver, page->caughtUp);
  }

  // A replay that read everything there was asks the hub to go live; one that did not goes on
  // while its subscriber has room, and otherwise waits for resume().
  void handBack(const SharedSubscription& sub, const ChangeSubscriber& receiver, bool caughtUp) {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    if (caughtUp) {
      sub->state = HubSubscription::State::Joining;
      joining_.push_back(sub);
      hubWake_.notify_one();
    } else if (receiver.hasRoom()) {
      replaying_.push_back(sub);
    } else {
      sub->state = HubSubscription::State::Parked;
    }
  }

  const service::ChangeService& changes_;
  const ChangeFeed::Options options_;
  Context ctx_;
  std::function<void()> cancelReads_;

  std::mutex mu_;
  std::condition_variable hubWake_, replayWake_;
  bool started_ = false, stopping_ = false, notified_ = false;
  std::atomic<std::size_t> active_{0};  // subscriptions not cancelled
  std::vector<SharedSubscription> joining_;
  std::deque<SharedSubscription> replaying_;
  std::thread hub_, replayer_;

  // The hub thread's own.
  std::vector<SharedSubscription> live_;
  std::deque<SharedEvent> recent_;
  int64_t last_ = 0;  // every change up to it was read
  // Every change after it, up to last_, is in recent_.
  int64_t covered_ = std::numeric_limits<int64_t>::max();
  bool current_ = false;
};

void HubSubscription::resume() {
  if (auto h = hub.lock()) h->resume(shared_from_this());
}

void HubSubscription::cancel() {
  if (cancelled.exchange(true)) return;
  if (auto h = hub.lock()) h->cancelled();
}

ChangeFeed::ChangeFeed(const service::ChangeService& changes, Options options)
    : hub_(std::make_shared<ChangeHub>(changes, options)) {}

ChangeFeed::~ChangeFeed() { Stop(); }

Result<store::ChangeBounds> ChangeFeed::Bounds(const Context& ctx) const { return hub_->bounds(ctx); }

std::shared_ptr<ChangeSubscription> ChangeFeed::Subscribe(const std::shared_ptr<ChangeSubscriber>& subscriber,
                                                          ChangeFilter filter, int64_t after) {
  return hub_->subscribe(subscriber, std::move(filter), after);
}

void ChangeFeed::Notify() { hub_->notify(); }

void ChangeFeed::Stop() { hub_->stop(); }

}  // namespace zarn::api
