#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "internal/api/body_stream.h"
#include "internal/api/change_feed.h"
#include "internal/metrics/change_metrics.h"

namespace zarn::api {

// How many change streams may be open: per user, and in all.
class StreamSlots {
 public:
  // Held while a stream is open; gives its slot back when it goes.
  class Slot {
   public:
    Slot() = default;
    Slot(StreamSlots* slots, std::string user) : slots_(slots), user_(std::move(user)) {}
    Slot(Slot&& other) noexcept
        : slots_(std::exchange(other.slots_, nullptr)), user_(std::move(other.user_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (slots_) slots_->release(user_);
    }

   private:
    StreamSlots* slots_ = nullptr;
    std::string user_;
  };

  enum class Refusal { None, UserFull, AllFull };

  StreamSlots(std::size_t perUser, std::size_t total) : perUser_(perUser), total_(total) {}

  // A slot of `user` into `slot`, or why there is none.
  Refusal take(const std::string& user, std::optional<Slot>& slot);

 private:
  void release(const std::string& user);

  const std::size_t perUser_, total_;
  std::mutex mu_;
  std::unordered_map<std::string, std::size_t> byUser_;
  std::size_t open_ = 0;
};

// One client's change stream: a subscription to the feed whose changes go out on the
// connection as Server-Sent Events, with a comment line as heartbeat.
class ChangeStream final : public BodyStream,
                           public ChangeSubscriber,
                           public std::enable_shared_from_this<ChangeStream> {
 public:
  struct Settings {
    std::chrono::milliseconds heartbeat{15000};
    metrics::ChangeMetrics* metrics = nullptr;
  };

  ChangeStream(ChangeFeed& feed, ChangeFilter filter, int64_t after, StreamSlots::Slot slot,
               Settings settings)
      : feed_(feed), filter_(std::move(filter)), after_(after), slot_(std::move(slot)), settings_(settings) {}
  ~ChangeStream() override;

  void open(std::shared_ptr<StreamSink> sink) override;
  void drained() override;
  void ended(StreamEnd why) override;
  Heartbeat heartbeat() const override;

  bool deliver(const ChangeEvent& event) override;
  bool hasRoom() const override;
  void expire() override;

 private:
  ChangeFeed& feed_;
  const ChangeFilter filter_;
  const int64_t after_;
  StreamSlots::Slot slot_;
  const Settings settings_;
  std::shared_ptr<StreamSink> sink_;                  // set once, in open(), before the subscription starts
  std::shared_ptr<ChangeSubscription> subscription_;  // the connection's thread only
};

}  // namespace zarn::api
