#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/testsupport/http_client.h"
#include "tools/http_client/server_events.h"

namespace zarn::testsupport {

using httpclient::ServerEvent;

// A reader of a Server-Sent Events answer on a connection of its own: sends the request, reads
// the head, then the events as they come, as a browser's EventSource parses them.
class EventStreamClient {
 public:
  EventStreamClient(std::uint16_t port, std::string_view target,
                    const std::vector<std::string>& headerLines = {}, int receiveBuffer = 0);

  // The head (with the body of an answer that is not a stream); none when none came.
  const std::optional<HttpResponse>& head() const { return head_; }
  bool streaming() const;
  // The next event within `limit`; none when the stream ended or the time ran out first.
  std::optional<ServerEvent> next(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every event until `count` were read or none came within `limit` of the one before.
  std::vector<ServerEvent> take(std::size_t count,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Comment lines (heartbeats) read so far.
  std::size_t comments() const { return parser_.comments(); }
  // Where a reconnect resumes: the id in force at the last complete event, or the id the stream
  // sent alone.
  const std::string& lastEventID() const { return parser_.lastEventID(); }
  // True once the server closed the stream.
  bool ended() const { return ended_; }
  // True when the server closes the stream within `limit`, reading on meanwhile.
  bool waitEnded(std::chrono::milliseconds limit);

 private:
  TestClient client_;
  std::optional<HttpResponse> head_;
  httpclient::ServerEventParser parser_;
  bool ended_ = false;
};

}  // namespace zarn::testsupport
