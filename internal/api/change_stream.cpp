#include "internal/api/change_stream.h"

namespace zarn::api {

namespace {

// A replay reads its next page only while less than this waits to be written.
constexpr std::size_t kReplayRoom = 256 * 1024;

}  // namespace

StreamSlots::Refusal StreamSlots::take(const std::string& user, std::optional<Slot>& slot) {
  std::lock_guard lock(mu_);
  auto mine = byUser_.find(user);
  if (mine != byUser_.end() && mine->second >= perUser_) return Refusal::UserFull;
  if (open_ >= total_) return Refusal::AllFull;
  ++byUser_[user];
  ++open_;
  slot.emplace(this, user);
  return Refusal::None;
}

void StreamSlots::release(const std::string& user) {
  std::lock_guard lock(mu_);
  --open_;
  auto mine = byUser_.find(user);
  if (--mine->second == 0) byUser_.erase(mine);
}

ChangeStream::~ChangeStream() {
  if (subscription_) subscription_->cancel();
}

// The stream first tells where it starts, as an id without an event: a client that has to
// reconnect before any change came resumes from there and misses nothing.
void ChangeStream::open(std::shared_ptr<StreamSink> sink) {
  sink_ = std::move(sink);
  if (settings_.metrics) settings_.metrics->opened();
  sink_->send(std::make_shared<const std::string>("id: " + std::to_string(after_) + "\n\n"));
  subscription_ = feed_.Subscribe(shared_from_this(), filter_, after_);
}

void ChangeStream::drained() {
  if (subscription_) subscription_->resume();
}

void ChangeStream::ended(StreamEnd why) {
  if (subscription_) subscription_->cancel();
  if (!settings_.metrics) return;
  settings_.metrics->closed();
  if (why == StreamEnd::TooSlow) settings_.metrics->dropped();
}

BodyStream::Heartbeat ChangeStream::heartbeat() const {
  static const auto comment = std::make_shared<const std::string>(": keep-alive\n\n");
  return {settings_.heartbeat, comment};
}

bool ChangeStream::deliver(const ChangeEvent& event) {
  if (!sink_->send(event.frame)) return false;
  if (settings_.metrics) settings_.metrics->sent(1);
  return true;
}

bool ChangeStream::hasRoom() const { return sink_->unsent() < kReplayRoom; }

void ChangeStream::expire() { sink_->close(); }

}  // namespace zarn::api
