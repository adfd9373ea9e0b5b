#include "internal/api/validation_error.h"

namespace zarn::api {
namespace {

// The cause every validation error carries, so that it is recognised also when wrapped.
const Error ErrValidation("validation failed");

}  // namespace

Error newValidationError(std::string message) { return Error::withCause(std::move(message), ErrValidation); }

std::optional<ValidationError> asValidationError(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    const Error* cause = e->cause();
    if (cause != nullptr && cause->cause() == nullptr && is(*cause, ErrValidation)) {
      return ValidationError{e->message()};
    }
  }
  return std::nullopt;
}

}  // namespace zarn::api
