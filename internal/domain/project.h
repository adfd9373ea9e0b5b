#pragma once

#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// Whose a record is: its project and the login of the user who owns it (a user's project is the
// user itself). A list adds it to each record when asked (`withProject=true`); no other answer
// carries it, and requests never set it.
struct Project {
  std::string ID;
  std::string Owner;  // the owner's login; empty when that user is gone
};

void encode(json::Writer& w, const Project& project);
// What does not read as a project leaves none, without an error: a request's "project" member is
// ignored, as any member a record does not know.
Status decode(const json::Value& value, std::optional<Project>& project);

}  // namespace zarn::domain
