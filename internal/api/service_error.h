#pragma once

#include <cstdint>
#include <vector>

#include "internal/api/json_io.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/core/error.h"
#include "internal/domain/messages/common.h"
#include "internal/json/sorted_object.h"

namespace zarn::api {

// Answers a service error: 404 with the full text when a not-found error is anywhere in its
// chain, 409 with it for a conflict (the row's state or the project's limit refuses the change),
// 400 with the message of a validation error in its chain, 500 with the full text after a WARN
// "request refused" for a refusal the API answers as a server error (ErrorKind::Refused),
// otherwise 500 with the full text after logging "internal error".
void mapServiceError(Response& res, const Error& err);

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
