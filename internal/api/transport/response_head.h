#pragma once

#include <string>

#include "internal/api/response.h"

namespace zarn::api::transport {

struct HeadFraming {
  int version = 11;          // of the request: 10 answers "HTTP/1.0"
  bool headRequest = false;  // the length is announced, the body not sent
  bool keepAlive = true;
  bool streamed = false;  // no length: the body ends when the connection closes
};

// Whether the response may carry a body at all: not 1xx, 204 or 304.
bool statusAllowsBody(int status);
// Whether the body bytes go on the wire after the head.
bool sendsBody(const Response& res, const HeadFraming& framing);

// Writes the status line and header block, with the framing the handler leaves to the server:
// Content-Length, a plain-text Content-Type for an untyped body, Date and Connection. Values are
// kept on one line whatever a handler put in them.
void writeResponseHead(std::string& out, const Response& res, const HeadFraming& framing);

}  // namespace zarn::api::transport
