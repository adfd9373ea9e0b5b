#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/error.h"

namespace zarn::testsupport {

// The Status.ID of each record a service listed, in order; a failed call fails the test and
// lists none.
template <typename Record>
std::vector<std::string> idsOf(const Result<std::vector<Record>>& records) {
  std::vector<std::string> out;
  if (!records) {
    ADD_FAILURE() << records.error().message();
    return out;
  }
  for (const auto& r : *records) out.push_back(r.Status.ID);
  return out;
}

}  // namespace zarn::testsupport
