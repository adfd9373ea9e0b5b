#include "internal/testsupport/event_stream.h"

namespace zarn::testsupport {

EventStreamClient::EventStreamClient(std::uint16_t port, std::string_view target,
                                     const std::vector<std::string>& headerLines, int receiveBuffer)
    : client_(port, receiveBuffer) {
  if (!client_.connected()) return;
  if (!client_.send(httpRequest("GET", target, headerLines))) return;
  head_ = client_.readResponse();
  if (head_ && streaming()) buffered_ = std::move(head_->body);
}

bool EventStreamClient::streaming() const {
  return head_ && head_->status == 200 && head_->header("Content-Type").starts_with("text/event-stream");
}

bool EventStreamClient::takeLine(std::string& line) {
  const std::size_t end = buffered_.find('\n');
  if (end == std::string::npos) return false;
  line.assign(buffered_, 0, end);
  if (line.ends_with('\r')) line.pop_back();
  buffered_.erase(0, end + 1);
  return true;
}

bool EventStreamClient::apply(std::string_view line) {
  if (line.empty()) {
    const bool complete = hasData_;
    hasData_ = false;
    return complete;
  }
  if (line.starts_with(':')) {
    ++comments_;
    return false;
  }
  const std::size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "id") reading_.id = value;
  if (field == "event") reading_.event = value;
  if (field == "data") {
    if (hasData_) reading_.data += '\n';
    reading_.data += value;
    hasData_ = true;
  }
  return false;
}

std::optional<ServerEvent> EventStreamClient::next(std::chrono::milliseconds limit) {
  if (!streaming()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    while (takeLine(line)) {
      if (!apply(line)) continue;
      ServerEvent event = reading_;
      reading_.event.clear();
      reading_.data.clear();
      return event;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (ended_ || left.count() <= 0) return std::nullopt;
    const auto more = client_.readSome(left);
    ended_ = !more;
    if (more) buffered_ += *more;
  }
}

std::vector<ServerEvent> EventStreamClient::take(std::size_t count, std::chrono::milliseconds limit) {
  std::vector<ServerEvent> events;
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
