/*
 * Implements Request's target parsing, its query and path-parameter lookups, and the reset that
 * lets one object serve successive requests while keeping its storage.
 */
#include "internal/api/request.h"

#include "internal/api/url.h"

namespace zarn::api {

namespace {
// Bodies past this size are not worth keeping around for the connection's next request.
constexpr std::size_t kKeptBodyCapacity = 64 * 1024;
}  // namespace

// setTarget's result is ignored here, so the caller must pass a valid target.
Request::Request(std::string_view method, std::string_view target) {
  setMethod(method);
  setTarget(target);
}

std::string_view Request::rawQuery() const {
  // With no '?', pathEnd_ equals the target's size; "/vm?" gives an empty query.
  if (pathEnd_ >= target_.size()) return {};
  return std::string_view(target_).substr(pathEnd_ + 1);
}

std::string Request::query(std::string_view name) const { return queryValue(rawQuery(), name); }

void Request::releaseBody() {
  body_.clear();
  if (body_.capacity() > kKeptBodyCapacity) body_.shrink_to_fit();
}

std::string_view Request::pathParam(std::string_view name) const {
  for (const auto& [key, value] : pathParams_) {
    if (key == name) return value;
  }
  return {};
}

void Request::setPathParam(std::string_view name, std::string_view value) {
  // Stores the views, not copies, so the strings behind them must outlive any lookup.
  pathParams_.emplace_back(name, value);
}

bool Request::setTarget(std::string_view target) {
  target_.assign(target);
  pathEnd_ = target_.find('?');
  if (pathEnd_ == std::string::npos) pathEnd_ = target_.size();
  const std::string_view raw = rawPath();
  if (!raw.starts_with('/')) return false;
  path_.clear();
  if (!unescapeInto(raw, false, path_)) return false;
  routeRaw_ = false;
  // Only an escaped path can differ: if re-escaping the decoded path does not give back the bytes
  // sent, routes match the raw path.
  if (raw.find('%') != std::string_view::npos) {
    scratch_.clear();
    escapePathInto(path_, scratch_);
    routeRaw_ = scratch_ != raw;
  }
  return true;
}

void Request::reset() {
  method_.clear();
  target_.clear();
  pathEnd_ = 0;
  path_.clear();
  routeRaw_ = false;
  headers_.clear();
  releaseBody();
  pathParams_.clear();
  route_.reset();
  receivedAt_ = {};
  ctx_ = Context::background();
}

}  // namespace zarn::api
