#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/core/error.h"

namespace zarn::testsupport {

// The id `idOf` reads from each item listed, in order; a failed call fails the test and lists none.
template <typename Item, typename IdOf>
std::vector<std::string> listedIDs(const Result<std::vector<Item>>& items, IdOf idOf) {
  std::vector<std::string> out;
  if (!items) {
    ADD_FAILURE() << items.error().message();
    return out;
  }
  for (const auto& item : *items) out.push_back(idOf(item));
  return out;
}

// The Status.ID of each record a service listed, in order.
template <typename Record>
std::vector<std::string> idsOf(const Result<std::vector<Record>>& records) {
  return listedIDs(records, [](const Record& r) { return r.Status.ID; });
}

// The ids of stored rows, sorted.
template <typename Row>
std::vector<std::string> rowIDs(const Result<std::vector<Row>>& rows) {
  auto out = listedIDs(rows, [](const Row& r) { return r.ID; });
  std::ranges::sort(out);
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

}  // namespace zarn::testsupport
