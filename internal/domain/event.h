#pragma once

#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/project.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// One journal entry as users see it; every member is printed, an unset time as "", but the
// project, which only a list asked for it carries.
struct Event {
  std::string ID;
  std::string Kind;  // dotted, e.g. "storage-pool.extend"
  std::string Summary;
  std::string Details;
  std::string Accent;
  std::string Timestamp;  // timestamp text
  std::optional<domain::Project> Project;
};

void encode(json::Writer& w, const Event& event);
Status decode(const json::Value& value, Event& event);

}  // namespace zarn::domain
