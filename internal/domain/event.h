#pragma once

#include <string>

#include "internal/core/error.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// One journal entry as users see it; every member is printed, an unset time as "".
struct Event {
  std::string ID;
  std::string Kind;  // dotted, e.g. "storage-pool.extend"
  std::string Summary;
  std::string Details;
  std::string Accent;
  std::string Timestamp;  // timestamp text
};

void encode(json::Writer& w, const Event& event);
Status decode(const json::Value& value, Event& event);

}  // namespace zarn::domain
