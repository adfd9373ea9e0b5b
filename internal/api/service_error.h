#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/api/json_io.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/core/error.h"
#include "internal/domain/messages/common.h"
#include "internal/json/sorted_object.h"

namespace zarn::api {

// Answers a service error by its kind, the one nearest in its chain, from one table: 404 for
// not found, 409 for a conflict or a used-up capacity, 400 with the refusal's own text for an
// invalid input, 401 and 403 for a caller refused, and 500 for a refusal the API answers as a
// server error (ErrorKind::Refused), after a WARN "request refused". Other answers carry the
// error's whole text. An error of no kind is a fault: 500 after an ERROR "internal error" line,
// with `faultText` in place of its text where the route keeps its causes to the log.
void mapServiceError(Response& res, const Error& err,
                     const std::optional<domain::Message>& faultText = std::nullopt);

// Answers a service call: `status` with its value, or its error as mapServiceError answers it.
template <typename T>
void writeResult(Response& res, const Result<T>& result, int status = 200) {
  if (!result) return mapServiceError(res, result.error());
  writeJSON(res, status, *result);
}

// Answers an agent's whole-view report: a list of records (JSON null is an empty one) handed to
// `sync`, answered with {"synced": the number of records reported}, however many of them changed
// anything.
template <typename Record, typename Sync>
void writeSynced(Request& req, Response& res, Sync sync) {
  std::vector<Record> reported;
  if (!decodeJSON(req, reported)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  if (auto st = sync(req.context(), reported); !st) return mapServiceError(res, st.error());
  writeJSON(res, 200, json::SortedObject().add("synced", static_cast<int64_t>(reported.size())));
}

// Every 5xx answer goes through here, so none leaves without an ERROR line naming its cause.
// `message` is what the client reads; the cause is logged, never a secret.
void writeInternalError(Response& res, std::string_view message, const Error& err);
void writeInternalError(Response& res, const domain::Message& message, const Error& err);

}  // namespace zarn::api
