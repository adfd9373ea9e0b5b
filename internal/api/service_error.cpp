#include "internal/api/service_error.h"

#include "internal/api/json_io.h"
#include "internal/api/validation_error.h"
#include "internal/log/logger.h"
#include "internal/store/errors.h"

namespace zarn::api {

void mapServiceError(Response& res, const Error& err) {
  if (is(err, store::ErrNotFound)) return writeError(res, 404, err.message());
  if (auto invalid = asValidationError(err)) return writeError(res, 400, invalid->Message);
  log::defaultLogger().error("internal error", {{"err", err}});
  writeError(res, 500, err.message());
}

}  // namespace zarn::api
