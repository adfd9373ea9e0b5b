/*
 * Resets a reused response to its defaults, keeping body storage up to 64 KiB and releasing a
 * larger buffer.
 */
#include "internal/api/response.h"

namespace zarn::api {

namespace {
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;
}  // namespace

void Response::reset() {
  status_ = 200;
  headers_.clear();
  body_.clear();
  stream_.reset();
  language_ = Language::Russian;
  if (body_.capacity() > kKeptBodyCapacity) body_.shrink_to_fit();
}

}  // namespace zarn::api
