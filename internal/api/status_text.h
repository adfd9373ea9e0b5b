#pragma once

#include <string_view>

namespace zarn::api {

// The standard reason phrase of an HTTP status ("Not Found" for 404); "" for unknown codes.
std::string_view reasonPhrase(int status);

}  // namespace zarn::api
