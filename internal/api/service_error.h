#pragma once

#include "internal/api/response.h"
#include "internal/core/error.h"

namespace zarn::api {

// Answers a service error: 404 with the full text when store::ErrNotFound is anywhere in its
// chain, 400 with the message of a validation error in its chain, otherwise 500 with the full
// text after logging "internal error".
void mapServiceError(Response& res, const Error& err);

}  // namespace zarn::api
