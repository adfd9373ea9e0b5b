/*
 * Maps a Project to and from a JSON object with "id" and "owner". Reading never fails: a null, a
 * non-object or an object the table cannot read leaves the optional empty and returns success.
 */
#include "internal/domain/project.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;

constexpr auto kProjectFields =
    json::fields("Project", member("id", &Project::ID), member("owner", &Project::Owner));

}  // namespace

void encode(json::Writer& w, const Project& project) { kProjectFields.write(w, project); }

Status decode(const json::Value& value, std::optional<Project>& project) {
  Project read;
  if (value.isNull() || value.isObject() == false || !kProjectFields.read(value, read)) {
    project.reset();
    return {};
  }
  project = std::move(read);
  return {};
}

}  // namespace zarn::domain
