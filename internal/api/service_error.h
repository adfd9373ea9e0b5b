#pragma once

#include "internal/api/json_io.h"
#include "internal/api/response.h"
#include "internal/core/error.h"

namespace zarn::api {

// Answers a service error: 404 with the full text when a not-found error is anywhere in its
// chain, 400 with the message of a validation error in its chain, otherwise 500 with the full
// text after logging "internal error".
void mapServiceError(Response& res, const Error& err);

// Every 5xx answer goes through here, so none leaves without an ERROR line naming its cause.
// `message` is what the client reads; the cause is logged, never a secret.
void writeInternalError(Response& res, std::string_view message, const Error& err);

// The usual answer of a service call: 200 with its result, or its error as above.
template <typename T>
void writeResult(Response& res, const Result<T>& result) {
  if (!result) return mapServiceError(res, result.error());
  writeJSON(res, 200, *result);
}

}  // namespace zarn::api
