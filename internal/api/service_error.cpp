#include "internal/api/service_error.h"

#include "internal/api/json_io.h"
#include "internal/api/validation_error.h"
#include "internal/log/logger.h"

namespace zarn::api {

void writeInternalError(Response& res, std::string_view message, const Error& err) {
  log::defaultLogger().error("internal error", {{"err", err}});
  writeError(res, 500, message);
}

void writeInternalError(Response& res, const domain::Message& message, const Error& err) {
  writeInternalError(res, domain::textOf(message).in(res.language()), err);
}

void mapServiceError(Response& res, const Error& err) {
  // The status is the error's kind's; the text is in the language the caller reads.
  const Language language = res.language();
  if (is(err, ErrorKind::NotFound)) return writeError(res, 404, err.message(language));
  if (is(err, ErrorKind::Conflict)) return writeError(res, 409, err.message(language));
  if (auto invalid = asValidationError(err, language)) return writeError(res, 400, invalid->Message);
  // The API answers these 500 as its contract fixes, but the server did nothing wrong.
  if (is(err, ErrorKind::Refused)) {
    log::defaultLogger().warn("request refused", {{"err", err}});
    return writeError(res, 500, err.message(language));
  }
  writeInternalError(res, err.message(language), err);
}

}  // namespace zarn::api
