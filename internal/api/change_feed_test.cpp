// The feed's one reader against the test node: replays, the hand-over to live delivery, and the
// bounds of memory and room, with subscribers that record what reached them.
#include "internal/api/change_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/store/event_repo.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/test_node.h"

namespace zarn::api {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

// Subscriber that records the seq of each delivered event, in the order it arrives. The test flips
// room_ to stand for a full or free connection. The feed calls expire() to set expired_.
class Recorder : public ChangeSubscriber {
 public:
  // Always accepts the event. The lock is needed because the feed delivers from its own thread
  // while the test reads seqs().
  bool deliver(const ChangeEvent& event) override {
    std::lock_guard lock(mu_);
    seqs_.push_back(event.seq);
    return true;
  }
  bool hasRoom() const override { return room_.load(); }
  void expire() override { expired_ = true; }

  // Returns a copy taken under the lock, so the test compares a stable snapshot while deliveries
  // go on.
  std::vector<int64_t> seqs() {
    std::lock_guard lock(mu_);
    return seqs_;
  }
  // Polls until the last recorded seq is at least `seq`. This relies on deliveries arriving in
  // ascending order, so the last entry is the furthest reached.
  bool reached(int64_t seq) {
    return eventually([&] {
      auto got = seqs();
      return !got.empty() && got.back() >= seq;
    });
  }

  // Public and atomic, because the test writes them and the feed's thread reads them.
  std::atomic<bool> room_{true};
  std::atomic<bool> expired_{false};

 private:
  std::mutex mu_;
  std::vector<int64_t> seqs_;
};

class ChangeFeedTest : public ::testing::Test {
 protected:
  // Resets the shared test node's tables before each test.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // A journal entry of `project`, which the feed holds as a change; its number.
  int64_t journal(const std::string& project) {
    // The return value is newest(), the last change at the time of the call. When another thread
    // also journals, it may be a later change than this one.
    store::EventEntity e{
        .Kind = "vm.create", .Summary = "s", .Details = "d", .Accent = "a", .ProjectID = project};
    EXPECT_TRUE(events.Insert(ctx, e));
    return newest();
  }
  // Takes the last change from Bounds, or the last of a default ChangeBounds when Bounds has no
  // value.
  int64_t newest() { return changes.Bounds(ctx).value_or(store::ChangeBounds{}).last; }
  // What a subscriber after `after` with `filter` must get, read from the table itself.
  std::vector<int64_t> expected(int64_t after, const ChangeFilter& filter) {
    // Builds the expectation from the change table plus filter.shows. No part of the answer comes
    // from the feed under test.
    auto rows =
        db->query(ctx, "SELECT seq, kind, project_id FROM change WHERE seq > ? ORDER BY seq", {after});
    EXPECT_TRUE(rows);
    std::vector<int64_t> out;
    for (const auto& row : *rows) {
      ChangeEvent e;
      EXPECT_TRUE(row.scan(e.seq, e.kind, e.projectID));
      if (filter.shows(e)) out.push_back(e.seq);
    }
    return out;
  }

  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::EventRepo events = store::NewEventRepo(db);
  store::ChangeRepo repo{db};
  service::ChangeService changes{repo};
  // Small pages and memory, so that replays take several pages and the hub forgets quickly.
  ChangeFeed feed{changes, {.pageSize = 3, .recentLimit = 6, .pollEvery = 20ms, .readGap = 1ms}};
};

// Ten changes exist up front. A writer thread then adds 60 more while four subscribers join. Only
// every fourth write calls Notify (i = 0, 4, …, 56: 15 calls), so the remaining writes must be
// found by the 20ms poll.
TEST_F(ChangeFeedTest, EverySubscriberGetsEachChangeItShowsOnceAndInOrderWhileWritesGoOn) {
  for (int i = 0; i < 10; ++i) journal(i % 2 ? "p1" : "p2");
  // early is 8 changes back, so its replay spans three pages of pageSize 3 (3 + 3 + 2). middle is
  // 2 back, so its replay fits in one page.
  const int64_t early = newest() - 8, middle = newest() - 2;
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      // i % 3 sends i = 0, 3, 6, … to p2. That gives 20 of the 60 writes to p2 and 40 to p1.
      journal(i % 3 ? "p1" : "p2");
      if (i % 4 == 0) feed.Notify();
    }
  });

  const struct {
    const char* name;
    int64_t after;
    ChangeFilter filter;
  } cases[] = {
      {"from the start, every project", early, {}},
      {"from the middle, one project", middle, {.project = "p1", .kinds = std::nullopt}},
      {"from now, one project", newest(), {.project = "p2", .kinds = std::nullopt}},
      {"a kind it never gets", early, {.project = std::nullopt, .kinds = std::vector<std::string>{"vm"}}},
  };
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<ChangeSubscription>> subscriptions;
  // Subscribing while the writer runs is what exercises the hand-over from replay to live
  // delivery.
  for (const auto& c : cases) {
    recorders.push_back(std::make_shared<Recorder>());
    subscriptions.push_back(feed.Subscribe(recorders.back(), c.filter, c.after));
  }
  writer.join();
  // One change for each project after the writer is done, followed by an explicit Notify. This
  // gives each project filter a final change to wait for.
  journal("p1");
  journal("p2");
  feed.Notify();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto want = expected(cases[i].after, cases[i].filter);
    // A filter that shows nothing has no last seq to wait for. Its empty expectation is compared
    // directly.
    if (!want.empty()) {
      EXPECT_TRUE(recorders[i]->reached(want.back())) << cases[i].name;
    }
    // Comparing whole vectors catches any duplicate, gap or reordering, not just the final seq.
    EXPECT_EQ(recorders[i]->seqs(), want) << cases[i].name;
  }
}

// With room_ false from the start, the replay hands over its first page of 3 and then stops until
// resume() is called.
TEST_F(ChangeFeedTest, AReplayTakesAPageAtATimeAsItsSubscriberHasRoom) {
  const int64_t start = newest();
  for (int i = 0; i < 10; ++i) journal("p1");
  auto recorder = std::make_shared<Recorder>();
  recorder->room_ = false;
  auto subscription = feed.Subscribe(recorder, {}, start);
  ASSERT_TRUE(eventually([&] { return recorder->seqs().size() == 3; }));
  // With pollEvery at 20ms, 50ms covers at least two polls, and still no further page may arrive.
  std::this_thread::sleep_for(50ms);  // two more polls of the hub: still nothing
  EXPECT_EQ(recorder->seqs().size(), 3u) << "waits for room";

  recorder->room_ = true;
  subscription->resume();
  // start + 10 holds because the ten journal calls here give consecutive seqs.
  EXPECT_TRUE(recorder->reached(start + 10));
  EXPECT_EQ(recorder->seqs(), expected(start, {}));

  // After cancel(), neither the Notify nor the polls may deliver the new change. The count stays
  // at 10.
  subscription->cancel();
  journal("p1");
  feed.Notify();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder->seqs().size(), 10u) << "nothing after the cancel";
}

// Three of the six changes are pruned. The subscriber then asks for changes after start + 1, and
// the feed must report this through expire().
TEST_F(ChangeFeedTest, ASubscriberWhoseChangesWerePrunedIsToldSo) {
  const int64_t start = newest();
  for (int i = 0; i < 6; ++i) journal("p1");
  ASSERT_EQ(*repo.PruneOldest(ctx, now() - 1h, 3, 10), 3);
  auto recorder = std::make_shared<Recorder>();
  auto subscription = feed.Subscribe(recorder, {}, start + 1);
  EXPECT_TRUE(eventually([&] { return recorder->expired_.load(); }));
  // The changes that remain are not delivered, because they would leave the subscriber with a gap.
  EXPECT_TRUE(recorder->seqs().empty()) << "nothing with a gap";
}

}  // namespace
}  // namespace zarn::api
