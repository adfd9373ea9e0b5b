/*
 * Reads a Server-Sent Events answer over a TestClient. The constructor sends the GET and reads the
 * head; after that, next reads more bytes only when the parser holds no complete event.
 */
#include "internal/testsupport/event_stream.h"

#include <utility>

namespace zarn::testsupport {

EventStreamClient::EventStreamClient(std::uint16_t port, std::string_view target,
                                     const std::vector<std::string>& headerLines, int receiveBuffer)
    : client_(port, receiveBuffer) {
  if (!client_.connected()) return;
  if (!client_.send(httpRequest("GET", target, headerLines))) return;
  head_ = client_.readResponse();
  // Body bytes that arrived along with the head belong to the stream, so they go to the parser and
  // the stored head keeps an empty body.
  if (head_ && streaming()) parser_.feed(std::exchange(head_->body, {}));
}

bool EventStreamClient::streaming() const {
  return head_ && head_->status == 200 && head_->header("Content-Type").starts_with("text/event-stream");
}

std::optional<ServerEvent> EventStreamClient::next(std::chrono::milliseconds limit) {
  if (!streaming()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto event = parser_.next()) return event;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (ended_ || left.count() <= 0) return std::nullopt;
    const auto more = client_.readSome(left);
    // readSome gives an empty string when the time runs out and nothing only when the server
    // closed, so only a close ends the stream.
    ended_ = !more;
    if (more) parser_.feed(*more);
  }
}

std::vector<ServerEvent> EventStreamClient::take(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<ServerEvent> events;
  // Each event gets the whole limit anew, so take can last up to count times limit.
  while (events.size() < count) {
    auto event = next(limit);
    if (!event) break;
    events.push_back(std::move(*event));
  }
  return events;
}

bool EventStreamClient::waitEnded(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) {
    (void)next(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  }
  return ended_;
}

}  // namespace zarn::testsupport
