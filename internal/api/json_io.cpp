/*
 * Writes JSON answers and the uniform error form. Each writer sets Content-Type, then the status,
 * then any body; writeError builds the error, message and status members and goes through the
 * templated writeJSON.
 */
#include "internal/api/json_io.h"

#include "internal/api/status_text.h"
#include "internal/json/sorted_object.h"
#include "internal/log/logger.h"

namespace zarn::api {

void writeEncodedJSON(Response& res, int status, const Result<std::string>& body) {
  res.headers().set("Content-Type", "application/json");
  res.setStatus(status);
  // The status and header stay set, so the client gets the status with an empty body.
  if (!body) {
    log::defaultLogger().error("writeJSON encode failed", {{"err", body.error()}});
    return;
  }
  res.write(*body);
}

void writeJSON(Response& res, int status) {
  res.headers().set("Content-Type", "application/json");
  res.setStatus(status);
}

void writeError(Response& res, int status, std::string_view message) {
  json::SortedObject body;
  body.add("error", reasonPhrase(status)).add("message", message).add("status", int64_t(status));
  writeJSON(res, status, body);
}

// The text is picked by the response's language, so that must be set before the error is written.
void writeError(Response& res, int status, const domain::Text& text) {
  writeError(res, status, text.in(res.language()));
}

void writeError(Response& res, int status, const domain::Message& message) {
  writeError(res, status, domain::textOf(message));
}

}  // namespace zarn::api
