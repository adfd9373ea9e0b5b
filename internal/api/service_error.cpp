#include "internal/api/service_error.h"

#include "internal/api/json_io.h"
#include "internal/api/validation_error.h"
#include "internal/log/logger.h"

namespace zarn::api {

void writeInternalError(Response& res, std::string_view message, const Error& err) {
  log::defaultLogger().error("internal error", {{"err", err}});
  writeError(res, 500, message);
}

void mapServiceError(Response& res, const Error& err) {
  if (is(err, ErrorKind::NotFound)) return writeError(res, 404, err.message());
  if (is(err, ErrorKind::Conflict)) return writeError(res, 409, err.message());
  if (auto invalid = asValidationError(err)) return writeError(res, 400, invalid->Message);
  // The API answers these 500 as its contract fixes, but the server did nothing wrong.
  if (is(err, ErrorKind::Refused)) {
    log::defaultLogger().warn("request refused", {{"err", err}});
    return writeError(res, 500, err.message());
  }
  writeInternalError(res, err.message(), err);
}

}  // namespace zarn::api
