#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::httpclient {

// One Server-Sent Event.
struct ServerEvent {
  std::string id, event, data;
};

// Server-Sent Events read off a stream's bytes as a browser's EventSource reads them: lines
// ended by LF, CRLF or CR; "id", "event" and "data" fields (data lines joined by LF); comment
// lines counted; an event dispatched at a blank line when it has data. The id carries over to
// the events after it until another one is sent; an id alone (no data) moves lastEventID only.
class ServerEventParser {
 public:
  // Bytes as they came, cut anywhere.
  void feed(std::string_view bytes);
  // The next complete event, if one was fed.
  std::optional<ServerEvent> next();
  // Comment lines (heartbeats) read so far.
  std::size_t comments() const { return comments_; }
  // The id in force at the last blank line, whether an event came with it or not: what a client
  // resumes after. An id whose event is still incomplete does not count yet.
  const std::string& lastEventID() const { return lastEventID_; }

 private:
  bool takeLine(std::string& line);
  // Applies a line to the event being read; true when a blank line completes it.
  bool apply(std::string_view line);

  std::string buffered_;
  std::size_t scanned_ = 0;    // bytes of buffered_ known to hold no line end
  bool skipLineFeed_ = false;  // the last line ended with CR: an LF right after it ends nothing
  ServerEvent reading_;
  std::string lastEventID_;
  bool hasData_ = false;
  std::size_t comments_ = 0;
};

}  // namespace zarn::httpclient
