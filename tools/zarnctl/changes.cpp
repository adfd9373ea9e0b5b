/*
 * Reads the server's change stream, sent as server-sent events. open sends the request, with
 * Last-Event-ID when resuming, and accepts only a 200 answer. next hands out events the parser
 * already holds; otherwise it feeds the parser bytes read from the HTTP stream until an event
 * comes, the caller's deadline passes or the silence limit is reached. lastSeq_ follows the latest
 * id, so a caller can reopen where the stream broke off. RecordWatch reads such a stream and keeps
 * only the changes whose record id matches its own.
 */
#include "tools/zarnctl/changes.h"

#include <algorithm>
#include <charconv>

#include "internal/json/decode.h"
#include "internal/json/fields.h"

namespace zarn::ctl {
namespace {

constexpr std::string_view kChangesPath = "/api/v1/changes";
// The server sends a heartbeat every 15 s: a stream silent for longer than a few of them is dead.
constexpr auto kSilenceLimit = std::chrono::seconds(50);
constexpr int kOK = 200;

// The whole text must be a number: "12" gives 12, while "12a" or "" give none.
std::optional<int64_t> sequenceNumber(std::string_view text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Example: {"vm", "disk"} gives /api/v1/changes?kinds=vm,disk; no kinds gives the bare path.
std::string changesPath(const std::vector<std::string>& kinds) {
  std::string path(kChangesPath);
  for (std::size_t i = 0; i < kinds.size(); ++i) path += (i == 0 ? "?kinds=" : ",") + kinds[i];
  return path;
}

// What a change says of its record's identity: a journal entry's id, any other record's
// status id.
struct RecordStatusID {
  std::string ID;
};
// Both ids are read, so one decode serves journal entries and other records alike; changedRecordID
// picks which one counts.
struct ChangedRecord {
  std::string ID;
  RecordStatusID Status;
};
struct ChangeOfRecord {
  ChangedRecord Record;
};

constexpr auto kStatusIDFields = json::fields("RecordStatusID", json::member("id", &RecordStatusID::ID));
constexpr auto kChangedRecordFields = json::fields("ChangedRecord", json::member("id", &ChangedRecord::ID),
                                                   json::member("status", &ChangedRecord::Status));
constexpr auto kChangeOfRecordFields =
    json::fields("ChangeOfRecord", json::member("record", &ChangeOfRecord::Record));

Status decode(const json::Value& value, RecordStatusID& id) { return kStatusIDFields.read(value, id); }
Status decode(const json::Value& value, ChangedRecord& record) {
  return kChangedRecordFields.read(value, record);
}
Status decode(const json::Value& value, ChangeOfRecord& change) {
  return kChangeOfRecordFields.read(value, change);
}

// Never less than 1 ms: a deadline already passed still gives a 1 ms wait.
std::chrono::milliseconds until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

std::string changedRecordID(const Change& change) {
  ChangeOfRecord decoded;
  // Unreadable data gives an empty id.
  if (!json::decodeBody(change.data, decoded)) return "";
  return change.kind == "journal" ? decoded.Record.ID : decoded.Record.Status.ID;
}

Result<ChangeStream> ChangeStream::open(const Api& api, const std::vector<std::string>& kinds,
                                        std::optional<int64_t> after, httpclient::HttpResponse* refusal) {
  std::vector<httpclient::HttpClient::Header> headers = {{"Accept", "text/event-stream"}};
  if (after) headers.emplace_back("Last-Event-ID", std::to_string(*after));
  auto http = api.openStream(changesPath(kinds), headers);
  if (!http) return fail(http.error());
  if (http->head().status != kOK) {
    if (refusal) *refusal = http->head();
    return fail(api.refusalOf(http->head()));
  }
  return ChangeStream(std::move(*http), after.value_or(0));
}

Result<std::optional<Change>> ChangeStream::next(Clock::time_point deadline) {
  for (;;) {
    if (auto event = parser_.next()) {
      auto seq = sequenceNumber(event->id);
      if (!seq) return fail("the change stream sent an unreadable id \"" + event->id + "\"");
      lastSeq_ = *seq;
      return std::optional(
          Change{.seq = *seq, .kind = std::move(event->event), .data = std::move(event->data)});
    }
    // The stream tells where it starts before any change: resuming from there misses nothing.
    if (auto start = sequenceNumber(parser_.lastEventID())) lastSeq_ = std::max(lastSeq_, *start);
    // heardAt_ is set at construction and reset by every non-empty read, heartbeats included.
    const auto silentUntil = heardAt_ + kSilenceLimit;
    // Checked before the deadline, so a dead stream is an error even when the caller's time is
    // also up.
    if (Clock::now() >= silentUntil) return fail("the change stream has gone silent");
    if (Clock::now() >= deadline) return std::optional<Change>();
    // Waits no longer than the earlier of the caller's deadline and the silence limit, so both are
    // checked again in time.
    auto bytes = http_.read(until(std::min(deadline, silentUntil)));
    if (!bytes) return fail(bytes.error());
    if (bytes->empty()) continue;
    heardAt_ = Clock::now();
    parser_.feed(*bytes);
  }
}

std::optional<RecordWatch> RecordWatch::open(const Api& api, const std::string& kind, std::string id) {
  auto stream = ChangeStream::open(api, {kind});
  if (!stream) return std::nullopt;
  return RecordWatch(std::move(*stream), std::move(id));
}

RecordWatch::Outcome RecordWatch::await(Clock::time_point until) {
  for (;;) {
    auto change = stream_.next(until);
    if (!change) return Outcome::Ended;
    if (!*change) return Outcome::Quiet;
    // Changes of other records are skipped, and the wait goes on against the same deadline.
    if (changedRecordID(**change) == id_) return Outcome::Changed;
  }
}

}  // namespace zarn::ctl
