#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"
#include "internal/testsupport/test_node.h"

namespace zarn::store {

using namespace std::chrono_literals;

// Every test starts from empty tables on the executable's one node.
class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  Context ctx = Context::background();
  std::shared_ptr<dqlite::DB> db = testsupport::TestNode::instance().db();
};

// A fixed instant plus an offset. The base carries a fraction, so every round trip also goes
// through the stored text form with its sub-second digits.
inline Time at(std::chrono::nanoseconds offset) {
  return Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 12h + 30min + 5s + 120ms + offset;
}

// The ids of a list whose order the statement leaves open, sorted.
template <typename Entity>
std::vector<std::string> sortedIDs(const std::vector<Entity>& entities) {
  std::vector<std::string> ids;
  for (const auto& e : entities) ids.push_back(e.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

using IDs = std::vector<std::string>;

// True when the operation failed with `sentinel` in its error chain (never reads the error of a success).
template <typename T>
bool failsWith(const tl::expected<T, Error>& result, const Error& sentinel) {
  return !result && is(result.error(), sentinel);
}

}  // namespace zarn::store
