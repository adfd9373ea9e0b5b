/*
 * Draws 100 UUIDs and checks that each matches the version-4 text form, with 4 leading the third
 * group and 8, 9, a or b leading the fourth, and that none repeats.
 */
#include "internal/store/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zarn::store {
namespace {

TEST(NewUUIDTest, MakesDistinctVersion4TextForms) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = newUUID();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace zarn::store
