#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/service/change_service.h"

namespace zarn::api {

class ChangeHub;

// One change ready to send: its Server-Sent Event is built once and shared by every stream
// that shows it.
struct ChangeEvent {
  int64_t seq = 0;
  std::string kind;
  std::optional<std::string> projectID;  // absent: every caller may see it
  std::shared_ptr<const std::string> frame;
};

// The change as a Server-Sent Event: "id: <seq>", "event: <kind>" and one line of data,
// {"op":…,"at":…,"record":…}, with the record exactly as the API's reads answer it.
ChangeEvent changeEvent(const service::Change& change);

// Which changes a stream shows: one project's and those of no project, or every change (an
// administrator's), of some kinds or all.
struct ChangeFilter {
  std::optional<std::string> project;
  std::optional<std::vector<std::string>> kinds;

  bool shows(const ChangeEvent& event) const;
};

// The receiving end of a subscription. The feed calls it from one of its threads at a time.
class ChangeSubscriber {
 public:
  virtual ~ChangeSubscriber() = default;
  // Takes the next change; false when it cannot any more (it is closing).
  virtual bool deliver(const ChangeEvent& event) = 0;
  // Whether it can take another page of a replay now.
  virtual bool hasRoom() const = 0;
  // The feed cannot go on without a gap (what it would send next was pruned, or could not be
  // read): the subscriber should end, so that its client asks again and learns why.
  virtual void expire() = 0;
};

// A subscriber's hold on the feed.
class ChangeSubscription {
 public:
  virtual ~ChangeSubscription() = default;
  // The subscriber has room again, for a replay that waited for it.
  virtual void resume() = 0;
  // The subscriber is gone: nothing more reaches it. Repeating it does nothing.
  virtual void cancel() = 0;
};

struct ChangeFeedOptions {
  int64_t pageSize = 256;
  std::size_t recentLimit = 4096;  // changes held in memory, at least two pages
  std::chrono::milliseconds pollEvery{250};
  // The least time between two reads, so that a burst of commits costs one read.
  std::chrono::milliseconds readGap{5};
};

// The one reader of the change feed for every stream of the process. A hub thread reads the
// changes after the newest it has, once per commit the process notifies and every `pollEvery`
// anyway (other writers of the database notify nobody), turns each into its event once, keeps
// the most recent in memory and hands them to the live subscribers. A subscriber that starts
// behind what the hub holds replays from the database first, a page at a time as it has room,
// on a replay thread; then it joins the live ones where its replay ended, with no gap and
// nothing twice. The threads start with the first subscription; with none, nothing is read.
class ChangeFeed {
 public:
  using Options = ChangeFeedOptions;

  explicit ChangeFeed(const service::ChangeService& changes, Options options = {});
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;
  ~ChangeFeed();

  Result<store::ChangeBounds> Bounds(const Context& ctx) const;
  // Sends `subscriber` every change after `after` that `filter` shows, in order, then each
  // later one as it is committed, until the subscription is cancelled. The feed holds the
  // subscriber weakly: one that is gone ends its subscription.
  std::shared_ptr<ChangeSubscription> Subscribe(const std::shared_ptr<ChangeSubscriber>& subscriber,
                                                ChangeFilter filter, int64_t after);
  // A commit may have added changes. Cheap: it only wakes the hub when someone listens.
  void Notify();
  // Ends the threads; later subscriptions get nothing. Before the server that holds the streams goes.
  void Stop();

 private:
  std::shared_ptr<ChangeHub> hub_;
};

}  // namespace zarn::api
