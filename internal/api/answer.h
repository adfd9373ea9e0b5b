#pragma once

#include <cstdint>
#include <vector>

#include "internal/api/json_io.h"
#include "internal/api/service_error.h"
#include "internal/json/sorted_object.h"

namespace zarn::api {

// Writes what `call` returns with `status`, or its error as mapServiceError answers it.
template <typename Call>
void answer(Response& res, int status, Call call) {
  auto result = call();
  if (!result) return mapServiceError(res, result.error());
  writeJSON(res, status, *result);
}

// An agent's report: a list of records (JSON null is an empty one) handed to `sync`, answered
// with {"synced": the number of records reported}, however many of them changed anything.
template <typename Record, typename Sync>
void answerSync(Request& req, Response& res, Sync sync) {
  std::vector<Record> reported;
  if (!decodeJSON(req, reported)) return writeError(res, 400, "invalid json");
  if (auto st = sync(req.context(), reported); !st) return mapServiceError(res, st.error());
  writeJSON(res, 200, json::SortedObject().add("synced", static_cast<int64_t>(reported.size())));
}

}  // namespace zarn::api
