#pragma once

#include "internal/api/handler.h"

namespace zarn::api {

// Catches a fault (an exception) that escapes the later stages: writes it and a stack trace to
// standard error and answers 500 with an empty body, so one broken request never takes the
// server down. A request with "Connection: Upgrade" keeps whatever status it had.
Handler RecoveryMiddleware(Handler next);

}  // namespace zarn::api
