#include "internal/api/validation_error.h"

namespace zarn::api {
namespace {

// Marks validation errors in the chain. Database result codes are small positive numbers, so a
// negative code can never be mistaken for one of them.
constexpr int64_t kValidationErrorCode = -0x76616c6964;

}  // namespace

Error newValidationError(std::string message) { return Error(std::move(message), kValidationErrorCode); }

// A validation error has no cause of its own, so it can only be the root of a chain.
std::optional<ValidationError> asValidationError(const Error& err) {
  const Error* root = &err;
  while (root->cause() != nullptr) root = root->cause();
  if (root->code() != kValidationErrorCode) return std::nullopt;
  return ValidationError{root->message()};
}

}  // namespace zarn::api
