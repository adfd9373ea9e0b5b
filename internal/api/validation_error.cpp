/*
 * Makes validation errors as errors of kind Invalid, from one message or a two-language text, and
 * recovers one by finding the first Invalid error in a cause chain.
 */
#include "internal/api/validation_error.h"

namespace zarn::api {

Error newValidationError(std::string message) { return Error(std::move(message), ErrorKind::Invalid); }

Error newValidationError(const domain::Text& text) { return domain::errorOf(text, ErrorKind::Invalid); }

std::optional<ValidationError> asValidationError(const Error& err, Language language) {
  const Error* invalid = err.findKind(ErrorKind::Invalid);
  if (invalid == nullptr) return std::nullopt;
  return ValidationError{invalid->message(language)};
}

}  // namespace zarn::api
