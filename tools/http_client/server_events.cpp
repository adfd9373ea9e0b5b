/*
 * Cuts fed bytes into lines with takeLine, applies each line to the event being built with apply,
 * and hands that event out from next at a blank line that closes one with data. buffered_,
 * scanned_ and skipLineFeed_ carry an unfinished line and a pending CR from one feed to the next,
 * so next may be called after every feed.
 */
#include "tools/http_client/server_events.h"

namespace zarn::httpclient {

void ServerEventParser::feed(std::string_view bytes) { buffered_ += bytes; }

bool ServerEventParser::takeLine(std::string& line) {
  // This runs before the search. With "a\r" fed and then "\n", the LF that arrives alone is
  // dropped instead of being read as a blank line.
  if (skipLineFeed_ && !buffered_.empty()) {
    if (buffered_.front() == '\n') buffered_.erase(0, 1);
    skipLineFeed_ = false;
  }
  const std::size_t end = buffered_.find_first_of("\r\n", scanned_);
  if (end == std::string::npos) {
    scanned_ = buffered_.size();
    return false;
  }
  line.assign(buffered_, 0, end);
  // A CR at the very end may yet be followed by its LF: it is skipped when it comes.
  skipLineFeed_ = buffered_[end] == '\r';
  buffered_.erase(0, end + 1);
  scanned_ = 0;
  return true;
}

bool ServerEventParser::apply(std::string_view line) {
  if (line.empty()) {
    const bool complete = hasData_;
    hasData_ = false;
    lastEventID_ = reading_.id;
    if (!complete) reading_.event.clear();  // an event without data is none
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

std::optional<ServerEvent> ServerEventParser::next() {
  std::string line;
  while (takeLine(line)) {
    if (!apply(line)) continue;
    ServerEvent event = reading_;
    // The id is kept here, so it carries over to the events that follow.
    reading_.event.clear();
    reading_.data.clear();
    return event;
  }
  return std::nullopt;
}

}  // namespace zarn::httpclient
