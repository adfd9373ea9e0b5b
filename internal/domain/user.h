#pragma once

#include <string>

#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// An account as shown to its owner.
struct User {
  std::string ID;
  std::string Login;
  domain::Role Role;
  std::string CreatedAt;  // timestamp text
};

void encode(json::Writer& w, const User& user);

}  // namespace zarn::domain
