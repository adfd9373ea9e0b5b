#include "tools/zarnctl/follow.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "internal/json/fields.h"
#include "tools/zarnctl/changes.h"
#include "tools/zarnctl/terminal.h"

namespace zarn::ctl {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr auto kReasonInterval = std::chrono::seconds(1);  // a reason costs requests of its own

// The part of every record that tells how far it has come.
struct Progress {
  std::string Phase;
  std::string ErrorMessage;  // the agent's reason, with "FAILED"
};
struct Record {
  Progress Status;
};

constexpr auto kProgressFields = json::fields("status", json::member("phase", &Progress::Phase),
                                              json::member("errorMessage", &Progress::ErrorMessage));
constexpr auto kRecordFields = json::fields("record", json::member("status", &Record::Status));

Status decode(const json::Value& value, Progress& progress) { return kProgressFields.read(value, progress); }
Status decode(const json::Value& value, Record& record) { return kRecordFields.read(value, record); }

// Reads a record until a step gives an answer, again each time the change stream tells of a
// change of it (or, without the stream, after a pause), showing on a terminal the phase it last
// saw.
class Follower {
 public:
  Follower(const Api& api, const FollowedRecord& record, const WaitOptions& options, WaitReason reason = {})
      : label_(record.label),
        deadline_(start_ + std::chrono::seconds(options.timeoutSeconds)),
        reasonOf_(std::move(reason)),
        // Before the first read: a change right after it is on the stream.
        watch_(RecordWatch::open(api, record.changeKind, record.id)) {}

  // Runs `step` until it gives a value or an error; nullopt means "look again".
  template <typename T, typename Step>
  Result<T> run(Step step) {
    for (;;) {
      Result<std::optional<T>> answer = step();
      if (!answer) return fail(answer.error());
      if (*answer) return std::move(**answer);
      if (auto st = awaitChange(); !st) return fail(st.error());
    }
  }

  void saw(const std::string& phase) {
    phase_ = phase;
    show();
  }

 private:
  // Returns once the record may have changed; an error once the time is up. A stream that ends
  // leaves the rest of the wait to polling.
  Status awaitChange() {
    for (;;) {
      if (Clock::now() >= deadline_) return fail(timedOut());
      if (!watch_) {
        std::this_thread::sleep_for(kPollInterval);
        return {};
      }
      switch (watch_->await(std::min(deadline_, Clock::now() + kReasonInterval))) {
        case RecordWatch::Outcome::Changed:
          return {};
        case RecordWatch::Outcome::Ended:
          watch_.reset();
          return {};
        case RecordWatch::Outcome::Quiet:
          show();
      }
    }
  }

  void show() {
    lookUpReason();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    // The time first: a narrow terminal cuts the line's end.
    progress_.show(label_ + ": " + phase_ + " (" + seconds + ")" + withReason());
  }

  std::string timedOut() const {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
    return label_ + " is still " + (phase_.empty() ? "unfinished" : phase_) + " after " +
           std::to_string(waited) + " s" + withReason();
  }

  void lookUpReason() {
    if (!reasonOf_ || Clock::now() < nextReasonAt_) return;
    reason_ = reasonOf_();
    nextReasonAt_ = Clock::now() + kReasonInterval;
  }

  std::string withReason() const { return reason_.empty() ? "" : ", " + reason_; }

  std::string label_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point deadline_;
  std::string phase_;
  WaitReason reasonOf_;
  std::string reason_;
  Clock::time_point nextReasonAt_;
  std::optional<RecordWatch> watch_;
  ProgressLine progress_;
};

}  // namespace

Result<std::string> followUntilDone(const Api& api, const FollowedRecord& followed,
                                    const WaitOptions& options) {
  const std::string& path = followed.path;
  const std::string& label = followed.label;
  Follower follower(api, followed, options);
  // Each step: the final body, an error that ends the wait, or nullopt to look again.
  return follower.run<std::string>([&]() -> Result<std::optional<std::string>> {
    auto body = api.call("GET", path);
    if (!body) return fail(body.error());
    auto record = Api::decodeAnswer<Record>(*body);
    if (!record) return fail(record.error());
    follower.saw(record->Status.Phase);
    if (record->Status.Phase == "DONE") return std::optional(std::move(*body));
    if (record->Status.Phase == "FAILED") {
      return fail(label + " failed" +
                  (record->Status.ErrorMessage.empty() ? "" : ": " + record->Status.ErrorMessage));
    }
    return std::nullopt;
  });
}

Status followUntilGone(const Api& api, const FollowedRecord& followed, const WaitOptions& options,
                       WaitReason reason) {
  const std::string& path = followed.path;
  Follower follower(api, followed, options, std::move(reason));
  auto gone = follower.run<bool>([&]() -> Result<std::optional<bool>> {
    auto response = api.send("GET", path);
    if (!response) return fail(response.error());
    if (response->status == 404) return std::optional(true);
    if (response->status != 200) return fail(api.refusalOf(*response));
    auto record = Api::decodeAnswer<Record>(response->body);
    if (!record) return fail(record.error());
    follower.saw(record->Status.Phase);
    return std::nullopt;
  });
  if (!gone) return fail(gone.error());
  return {};
}

}  // namespace zarn::ctl
