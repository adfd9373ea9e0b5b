#pragma once

#include <string_view>

#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/core/error.h"
#include "internal/domain/message.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace zarn::api {

// Sets Content-Type "application/json" and the status, then writes the encoded body. A body
// that failed to encode leaves the response without one and logs "writeJSON encode failed".
void writeEncodedJSON(Response& res, int status, const Result<std::string>& body);

// A JSON answer without a body.
void writeJSON(Response& res, int status);

template <typename T>
void writeJSON(Response& res, int status, const T& value) {
  writeEncodedJSON(res, status, json::encodeBody(value));
}

// {"error":<reason phrase>,"message":<message>,"status":<status>} with that status.
void writeError(Response& res, int status, std::string_view message);
// The same with the text in the language the response is answered in.
void writeError(Response& res, int status, const domain::Text& text);
void writeError(Response& res, int status, const domain::Message& message);

// Fills `target` from the first JSON value of the request body (anything after it is ignored)
// and drops the body. An empty or malformed body or a member of the wrong type is an error
// with the decoder's text; JSON null leaves `target` as it was.
template <typename T>
Status decodeJSON(Request& req, T& target) {
  Status decoded = json::decodeBody(req.body(), target);
  req.releaseBody();
  return decoded;
}

}  // namespace zarn::api
