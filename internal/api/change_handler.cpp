/*
 * Serves GET /api/v1/changes by checking, in order, the principal, the ?kinds list, the resume
 * point and the feed's bounds, and only then taking a stream slot. Every refusal (401/400/410)
 * therefore happens before a slot is held. The slot and a filter go into a ChangeStream that
 * becomes the response body. The stream starts after the named point or after the last known
 * change. A non-admin's filter is limited to its own UserID as project.
 */
#include "internal/api/change_handler.h"

#include <algorithm>
#include <charconv>

#include "internal/api/json_io.h"
#include "internal/api/service_error.h"
#include "internal/domain/principal.h"

namespace zarn::api {

namespace {

// The kinds of ?kinds=vm,disk; none when absent or empty (every kind).
Result<std::optional<std::vector<std::string>>> requestedKinds(std::string_view list) {
  // An empty list means no kinds filter. This is distinct from an empty vector.
  if (list.empty()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> kinds;
  // `<=` lets a trailing comma yield an empty last item, which fails the lookup ("vm," gives "vm"
  // then ""). Example with "vm,disk": the comma is at 2, kind "vm", from = 3; find returns npos,
  // min gives 7, kind "disk", from = 8, and the loop ends. Duplicates are kept as given.
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string_view kind = list.substr(from, comma - from);
    if (std::find(service::kChangeKinds.begin(), service::kChangeKinds.end(), kind) ==
        service::kChangeKinds.end()) {
      return fail("kinds: unknown kind \"" + std::string(kind) + "\"");
    }
    kinds.emplace_back(kind);
    from = comma + 1;
  }
  return std::optional(std::move(kinds));
}

std::optional<int64_t> sequenceNumber(std::string_view text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars rejects leading whitespace and '+', and returns an error on overflow. The end check
  // rejects "1x", and n < 0 rejects "-1".
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// Where the client resumes: the id of the last event it got, which a reconnecting EventSource
// sends, before the ?since= it was first opened with.
Result<std::optional<int64_t>> resumePoint(const Request& req) {
  // Only the presence of the header decides. When present it wins over ?since=, even if its value
  // is empty, which then fails the parse under the header's name.
  const bool reconnect = req.headers().has("Last-Event-ID");
  const std::string since = req.query("since");
  // Neither was given: an empty optional, which follow() turns into "from the last change now".
  if (!reconnect && since.empty()) return std::optional<int64_t>();
  const std::string_view text = reconnect ? req.header("Last-Event-ID") : std::string_view(since);
  auto seq = sequenceNumber(text);
  if (!seq) return fail(std::string(reconnect ? "Last-Event-ID" : "since") + " must be a sequence number");
  return std::optional(*seq);
}

// Why a stream cannot start after `after`, or nothing when it can.
std::optional<std::string> unreachable(int64_t after, const store::ChangeBounds& bounds) {
  const std::string listAgain = ": list the resources again and follow the changes from now";
  // Example with pruned = 5 and last = 9: after = 4 is gone (410), 5 through 9 are accepted, and
  // 10 is unknown (410).
  if (after < bounds.pruned)
    return "the changes after " + std::to_string(after) + " are no longer kept" + listAgain;
  if (after > bounds.last) return "change " + std::to_string(after) + " is not known here" + listAgain;
  return std::nullopt;
}

}  // namespace

void ChangeHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/changes");
  r.get("/", [this](Request& req, Response& res) { follow(req, res); });
}

void ChangeHandler::follow(Request& req, Response& res) {
  // The principal is checked first, so an unauthenticated request gets its mapped error before any
  // query is parsed.
  auto principal = domain::requirePrincipal(req.context());
  if (!principal) return mapServiceError(res, principal.error());
  auto kinds = requestedKinds(req.query("kinds"));
  if (!kinds) return writeError(res, 400, kinds.error().message());
  auto after = resumePoint(req);
  if (!after) return writeError(res, 400, after.error().message());
  // Bounds are read once and serve both the reachability check and the start of a stream "from
  // now".
  auto bounds = feed_.Bounds(req.context());
  if (!bounds) return mapServiceError(res, bounds.error());
  // Only a resume point the client named is checked. Starting from bounds->last always passes.
  if (*after) {
    if (auto why = unreachable(**after, *bounds)) return writeError(res, 410, *why);
  }
  std::optional<StreamSlots::Slot> slot;
  // take() fills `slot` only when it returns None. The slot then moves into the stream and is
  // given back when the stream is destroyed.
  switch (slots_.take(principal->UserID, slot)) {
    case StreamSlots::Refusal::UserFull:
      return writeError(res, 429, "too many change streams open for this user");
    case StreamSlots::Refusal::AllFull:
      return writeError(res, 503, "too many change streams open");
    case StreamSlots::Refusal::None:
      break;
  }
  ChangeFilter filter{.project = principal->IsAdmin() ? std::nullopt : std::optional(principal->UserID),
                      .kinds = std::move(*kinds)};
  res.setStatus(200);
  res.headers().set("Content-Type", "text/event-stream");
  res.headers().set("Cache-Control", "no-store");
  // With no resume point the stream starts after bounds->last, as read above.
  res.setBodyStream(std::make_shared<ChangeStream>(
      feed_, std::move(filter), after->value_or(bounds->last), std::move(*slot),
      ChangeStream::Settings{options_.heartbeat, options_.metrics}));
}

}  // namespace zarn::api
