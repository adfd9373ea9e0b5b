#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/http_client/server_events.h"
#include "tools/zarnctl/api.h"

namespace zarn::ctl {

// The kinds of change the server's stream tells, as ?kinds= names them.
inline const std::vector<std::string> kChangeKinds = {
    "vm", "disk", "attachment", "storage-pool", "physical-volume", "journal"};

// One change as the stream tells it.
struct Change {
  int64_t seq = 0;
  std::string kind;  // one of kChangeKinds
  std::string data;  // {"op":…,"at":…,"record":{…}}, the record as the API's reads answer it
};

using Clock = std::chrono::steady_clock;

// The server's change stream (GET /api/v1/changes), from the moment it is opened, of some
// kinds or of all.
class ChangeStream {
 public:
  // Opens the stream after change `after`, or from now. A server out of reach is an error; a
  // refusal is an error too, with the server's answer in `refusal`.
  static Result<ChangeStream> open(const Api& api, const std::vector<std::string>& kinds,
                                   std::optional<int64_t> after = std::nullopt,
                                   httpclient::HttpResponse* refusal = nullptr);

  // The next change, once one came before `until`; none when none did. An error once the stream
  // ended, or when the server sent nothing at all, not even its heartbeat, for a long while.
  Result<std::optional<Change>> next(Clock::time_point until);
  // The last change read, for opening the stream again where it broke off.
  int64_t lastSeq() const { return lastSeq_; }

 private:
  explicit ChangeStream(httpclient::HttpStream http, int64_t after)
      : http_(std::move(http)), lastSeq_(after) {}

  httpclient::HttpStream http_;
  httpclient::ServerEventParser parser_;
  int64_t lastSeq_ = 0;
  Clock::time_point heardAt_ = Clock::now();
};

// The changes of one record, off the change stream: that it changed, not how.
class RecordWatch {
 public:
  enum class Outcome { Changed, Quiet, Ended };

  // Watches the record `id` of `kind` from now; none when the server cannot be reached or
  // refuses the stream (an older server, too many streams), for the caller to poll instead.
  static std::optional<RecordWatch> open(const Api& api, const std::string& kind, std::string id);

  // Waits until a change of the record came (Changed), `until` passed (Quiet) or the stream
  // ended (Ended).
  Outcome await(Clock::time_point until);

 private:
  RecordWatch(ChangeStream stream, std::string id) : stream_(std::move(stream)), id_(std::move(id)) {}

  ChangeStream stream_;
  std::string id_;
};

// The id of the record a change is about: a journal entry's own, any other record's status id.
std::string changedRecordID(const Change& change);

}  // namespace zarn::ctl
