#pragma once

#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/message.h"

namespace zarn::api {

// A refused input: its text is the finished, user-facing message, without any prefix.
struct ValidationError {
  std::string Message;
};

// An Error whose message is `message` and that asValidationError recognises, also wrapped.
Error newValidationError(std::string message);
// The same with the text in both languages.
Error newValidationError(const domain::Text& text);

// The validation error in `err`'s cause chain, if there is one, its message in `language`.
std::optional<ValidationError> asValidationError(const Error& err, Language language = Language::Russian);

}  // namespace zarn::api
