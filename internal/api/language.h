#pragma once

#include <string_view>

#include "internal/api/handler.h"
#include "internal/api/headers.h"
#include "internal/core/language.h"

namespace zarn::api {

// The language an Accept-Language header asks error texts in: English when an "en" or "en-…"
// range is preferred, by its q-value, over every other one ("*" included; at equal weight the one
// listed first); the system's own texts for anything else, a header that cannot be read or none.
Language preferredLanguage(const Headers& headers);

// Answers every error of the request in the language its caller prefers.
Handler answerInPreferredLanguage(Handler next);

}  // namespace zarn::api
