#pragma once

#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/domain/principal.h"
#include "internal/domain/vocabulary.h"

namespace zarn::testsupport {

// A call made by `userID` in `role`, as authentication hands it to a service.
inline Context as(const std::string& userID, std::string_view role = domain::RoleUser) {
  return Context::background().withValue(domain::Principal{userID, std::string(role)});
}

}  // namespace zarn::testsupport
