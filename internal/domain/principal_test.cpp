/*
 * Checks the caller helpers on exact inputs. Roles compare case-sensitively, and requirePrincipal
 * reports ErrNoPrincipal on a context without a caller. Both visibility and project matching
 * refuse an absent project. Each table failure is labelled with its inputs.
 */
#include "internal/domain/principal.h"

#include <gtest/gtest.h>

namespace zarn::domain {
namespace {

// Only the exact text "admin" is an administrator; "Admin", "ADMIN" and the empty role are not.
TEST(PrincipalTest, AdminRoleIsExact) {
  for (const auto& [role, admin] :
       {std::pair{"admin", true}, {"Admin", false}, {"ADMIN", false}, {"user", false}, {"", false}}) {
    const Principal principal{.UserID = "u1", .Role = role};
    EXPECT_EQ(principal.IsAdmin(), admin) << role;
  }
  const Principal user{.UserID = "u1", .Role = "user"};
  EXPECT_EQ(user.ProjectID(), "u1");
}

TEST(PrincipalTest, RequirePrincipalReadsTheContext) {
  auto missing = requirePrincipal(Context::background());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrNoPrincipal));
  EXPECT_EQ(missing.error().message(), "no principal in context");

  auto found = requirePrincipal(Context::background().withValue(Principal{.UserID = "u1", .Role = "user"}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UserID, "u1");
  EXPECT_EQ(found->Role, "user");
}

TEST(PrincipalTest, Visibility) {
  // The administrator's UserID is empty, so its role alone, never an id match, makes rows visible
  // to it.
  const Principal admin{.UserID = "", .Role = "admin"};
  const Principal ann{.UserID = "ann", .Role = "user"};
  struct Case {
    const Principal& principal;
    std::optional<std::string> project;
    bool visible;
  };
  // For ann only "ann" is visible: no project, another project, or "Ann" in another case all hide
  // the row.
  const Case cases[] = {
      {admin, std::nullopt, true}, {admin, "bob", true},       {ann, "ann", true},
      {ann, "bob", false},         {ann, std::nullopt, false}, {ann, "Ann", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visibleToPrincipal(c.principal, c.project), c.visible)
        << c.principal.Role << " sees " << c.project.value_or("(none)");
  }
}

TEST(PrincipalTest, SameProjectNeedsBothPresent) {
  using Project = std::optional<std::string>;
  struct Case {
    Project a;
    Project b;
    bool same;
  };
  // Two empty strings count as the same project, since only presence and equality are checked.
  const Case cases[] = {
      {"p", "p", true}, {"p", "q", false}, {"p", std::nullopt, false}, {std::nullopt, std::nullopt, false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameProject(c.a, c.b), c.same) << c.a.value_or("(none)") << " " << c.b.value_or("(none)");
  }
}

}  // namespace
}  // namespace zarn::domain
