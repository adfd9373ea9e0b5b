#include "tools/zarnctl/follow.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "internal/json/fields.h"
#include "tools/zarnctl/terminal.h"

namespace zarn::zarnctl {
namespace {

using Clock = std::chrono::steady_clock;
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

// Polls a record until a step gives an answer, showing on a terminal the phase it last saw.
class Follower {
 public:
  Follower(const std::string& label, const WaitOptions& options, WaitReason reason = {})
      : label_(label),
        deadline_(start_ + std::chrono::seconds(options.timeoutSeconds)),
        reasonOf_(std::move(reason)) {}

  // Runs `step` until it gives a value or an error; nullopt means "look again".
  template <typename T, typename Step>
  Result<T> run(Step step) {
    for (;;) {
      Result<std::optional<T>> answer = step();
      if (!answer) return fail(answer.error());
      if (*answer) return std::move(**answer);
      if (Clock::now() >= deadline_) return fail(timedOut());
      std::this_thread::sleep_for(kPollInterval);
    }
  }

  void saw(const std::string& phase) {
    phase_ = phase;
    lookUpReason();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    // The time first: a narrow terminal cuts the line's end.
    progress_.show(label_ + ": " + phase + " (" + seconds + ")" + withReason());
  }

 private:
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
  ProgressLine progress_;
};

}  // namespace

Result<std::string> followUntilDone(const API& api, const std::string& path, const std::string& label,
                                    const WaitOptions& options) {
  Follower follower(label, options);
  // Each step: the final body, an error that ends the wait, or nullopt to look again.
  return follower.run<std::string>([&]() -> Result<std::optional<std::string>> {
    auto body = api.call("GET", path);
    if (!body) return fail(body.error());
    auto record = API::decodeAnswer<Record>(*body);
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

Status followUntilGone(const API& api, const std::string& path, const std::string& label,
                       const WaitOptions& options, WaitReason reason) {
  Follower follower(label, options, std::move(reason));
  auto gone = follower.run<bool>([&]() -> Result<std::optional<bool>> {
    auto response = api.send("GET", path);
    if (!response) return fail(response.error());
    if (response->status == 404) return std::optional(true);
    if (response->status != 200) return fail(api.refusalOf(*response));
    auto record = API::decodeAnswer<Record>(response->body);
    if (!record) return fail(record.error());
    follower.saw(record->Status.Phase);
    return std::nullopt;
  });
  if (!gone) return fail(gone.error());
  return {};
}

}  // namespace zarn::zarnctl
