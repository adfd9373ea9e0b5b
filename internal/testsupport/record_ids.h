#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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

// The ids of the answers that made a record, sorted; every other answer must be `refusal`.
template <typename Record>
std::vector<std::string> createdIDs(const std::vector<Result<Record>>& answers, const Error& refusal) {
  std::vector<std::string> out;
  for (const auto& a : answers) {
    if (a) {
      out.push_back(a->Status.ID);
    } else {
      EXPECT_TRUE(is(a.error(), refusal)) << a.error().message();
    }
  }
  std::ranges::sort(out);
  return out;
}

// The ids of stored rows, sorted; a failed read fails the test and lists none.
template <typename Row>
std::vector<std::string> rowIDs(const Result<std::vector<Row>>& rows) {
  std::vector<std::string> out;
  if (!rows) {
    ADD_FAILURE() << rows.error().message();
    return out;
  }
  for (const auto& row : *rows) out.push_back(row.ID);
  std::ranges::sort(out);
  return out;
}

}  // namespace zarn::testsupport
