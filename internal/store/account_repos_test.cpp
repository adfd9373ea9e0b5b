// Users, sessions and the event journal.
#include <gtest/gtest.h>

#include "internal/store/errors.h"
#include "internal/store/event_repo.h"
#include "internal/store/repo_test_fixture.h"
#include "internal/store/session_repo.h"
#include "internal/store/user_repo.h"

namespace zarn::store {
namespace {

// SQLite's extended result codes.
constexpr int64_t kUniqueConstraintFailed = 2067;
// A repeated session token hits this code instead of the unique one, because the token is the
// table's key.
constexpr int64_t kPrimaryKeyConstraintFailed = 1555;

// Builds a user with a fixed password hash. The role defaults to "user", the value CountsByRole
// counts below.
UserEntity user(std::string id, std::string login, std::string role = "user") {
  return {.ID = id, .Login = login, .PasswordHash = "$2a$10$hash", .Role = role};
}

// A time that Save stamped lies within the call.
void expectStampedDuring(Time stamped, Time before) {
  // `before` is taken before Save and now() after it, so the check fails for a time Save left
  // unset or took from elsewhere.
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, now());
}

using UserRepoTest = RepoTest;

// Save writes the stamp back into the caller's `alice`. The equality with FindByID then shows that
// the stored time is the same one.
TEST_F(UserRepoTest, SaveStampsAMissingCreationTime) {
  auto repo = NewUserRepo(db);
  auto alice = user("u1", "alice");
  const Time before = now();
  ASSERT_TRUE(repo.Save(ctx, alice));
  expectStampedDuring(alice.CreatedAt, before);
  EXPECT_EQ(*repo.FindByID(ctx, "u1"), alice);
}

TEST_F(UserRepoTest, FindsByExactLogin) {
  auto repo = NewUserRepo(db);
  auto alice = user("u1", "alice");
  ASSERT_TRUE(repo.Save(ctx, alice));

  EXPECT_EQ(*repo.FindByLogin(ctx, "alice"), alice);
  // Matching is exact: a different case, a trailing space or another login each give ErrNotFound.
  for (const char* other : {"Alice", "alice ", "bob"}) {
    EXPECT_TRUE(failsWith(repo.FindByLogin(ctx, other), ErrNotFound)) << other;
  }
}

TEST_F(UserRepoTest, DuplicateLoginFailsWithTheConstraintError) {
  auto repo = NewUserRepo(db);
  auto alice = user("u1", "alice");
  ASSERT_TRUE(repo.Save(ctx, alice));
  // Same login under a new id and role. The failed insert must leave no row for u2.
  auto impostor = user("u2", "alice", "admin");
  auto saved = repo.Save(ctx, impostor);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "UNIQUE constraint failed: app_user.login");
  EXPECT_EQ(saved.error().code(), kUniqueConstraintFailed);
  EXPECT_TRUE(failsWith(repo.FindByID(ctx, "u2"), ErrNotFound));
}

TEST_F(UserRepoTest, CountsByRole) {
  auto repo = NewUserRepo(db);
  EXPECT_EQ(repo.CountByRole(ctx, "admin"), 0) << "an empty table counts 0, not not-found";
  // Two users take the default role and one is admin, so the counts are 2 and 1.
  for (auto e : {user("u1", "a"), user("u2", "b"), user("u3", "c", "admin")}) ASSERT_TRUE(repo.Save(ctx, e));
  EXPECT_EQ(repo.CountByRole(ctx, "user"), 2);
  EXPECT_EQ(repo.CountByRole(ctx, "admin"), 1);
  // Roles are matched case-sensitively.
  EXPECT_EQ(repo.CountByRole(ctx, "Admin"), 0);
}

// Seeds user u1, because every session built by `session` names UserID "u1".
class SessionRepoTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    auto owner = user("u1", "alice");
    ASSERT_TRUE(NewUserRepo(db).Save(ctx, owner));
  }

  SessionEntity session(std::string token, Time expiresAt) {
    return {.Token = token, .UserID = "u1", .ExpiresAt = expiresAt};
  }

  SessionRepo repo = NewSessionRepo(db);
};

TEST_F(SessionRepoTest, OnlyUnexpiredSessionsAreValid) {
  // The database's clock decides, to the second: one second ago is already in an earlier second.
  const Time current = now();
  auto expired = session("expired", current - 1s);
  auto live = session("live", current + 1h);
  // `before` is taken after `current`, so the creation-time check covers only the Save calls.
  const Time before = now();
  ASSERT_TRUE(repo.Save(ctx, expired));
  ASSERT_TRUE(repo.Save(ctx, live));
  expectStampedDuring(live.CreatedAt, before);

  EXPECT_EQ(*repo.FindValid(ctx, "live"), live);
  // An expired token and an unknown one fail the same way.
  for (const char* token : {"expired", "unknown"}) {
    EXPECT_TRUE(failsWith(repo.FindValid(ctx, token), ErrNotFound)) << token;
  }
}

TEST_F(SessionRepoTest, TokensAreInsertedOnceAndDeleted) {
  auto first = session("token", now() + 1h);
  ASSERT_TRUE(repo.Save(ctx, first));
  auto again = session("token", now() + 2h);
  auto saved = repo.Save(ctx, again);
  ASSERT_FALSE(saved) << "a session is never overwritten";
  EXPECT_EQ(saved.error().code(), kPrimaryKeyConstraintFailed);

  // Deleting a token that does not exist still succeeds.
  EXPECT_TRUE(repo.DeleteByToken(ctx, "unknown"));
  // The rejected overwrite and the no-op delete both left the first session valid.
  EXPECT_TRUE(repo.FindValid(ctx, "token"));
  ASSERT_TRUE(repo.DeleteByToken(ctx, "token"));
  EXPECT_TRUE(failsWith(repo.FindValid(ctx, "token"), ErrNotFound));
}

class EventRepoTest : public RepoTest {
 protected:
  EventEntity event(std::optional<std::string> projectID, Time createdAt) {
    // The caller's id is set on purpose, so the test can show that Insert replaces it.
    return {.ID = "caller's id",
            .Kind = "vm.create",
            .Summary = "Создана ВМ",
            .Details = "web",
            .Accent = "info",
            .ProjectID = projectID,
            .CreatedAt = createdAt};
  }

  // Returns the entity after Insert has filled in its ID and CreatedAt. On failure it records a
  // non-fatal failure and returns the unsaved entity.
  EventEntity insert(std::optional<std::string> projectID, Time createdAt) {
    auto e = event(projectID, createdAt);
    auto inserted = repo.Insert(ctx, e);
    EXPECT_TRUE(inserted) << inserted.error().message();
    return e;
  }

  std::vector<EventEntity> list(const std::optional<std::string>& projectID, int64_t limit) {
    auto found = repo.FindAll(ctx, projectID, limit);
    EXPECT_TRUE(found) << found.error().message();
    // An empty list on failure makes the comparisons fail instead of crashing.
    return found.value_or(std::vector<EventEntity>{});
  }

  EventRepo repo = NewEventRepo(db);
};

TEST_F(EventRepoTest, InsertMakesItsOwnIDAndStampsAMissingTime) {
  auto first = insert("p1", at(0s));
  auto second = insert("p1", at(0s));
  EXPECT_NE(first.ID, "caller's id");
  EXPECT_EQ(first.ID.size(), 36u);
  EXPECT_NE(first.ID, second.ID);

  const Time before = now();
  // A default-constructed Time counts as missing and gets stamped.
  auto stamped = insert("p1", Time{});
  expectStampedDuring(stamped.CreatedAt, before);

  auto all = list("p1", 10);
  ASSERT_EQ(all.size(), 3u);
  // The stamped row is the newest, so it comes first. The two rows at 0s tie, and their order is
  // unspecified, so only their ids are compared.
  EXPECT_EQ(all[0], stamped);
  EXPECT_EQ(sortedIDs(std::vector{all[1], all[2]}), sortedIDs(std::vector{first, second}))
      << "equal times are both kept";
}

TEST_F(EventRepoTest, ListsNewestFirstWithinTheLimit) {
  std::vector<EventEntity> ofProject;
  // 150 rows of p1, at 0s through 149s.
  for (int i = 0; i < 150; ++i) ofProject.push_back(insert("p1", at(std::chrono::seconds(i))));
  auto otherProject = insert("p2", at(1h));
  auto noProject = insert(std::nullopt, at(2h));
  auto emptyProject = insert("", at(3h));

  // Newest first within the limit: 149s down to 50s.
  std::vector<EventEntity> newest100(ofProject.rbegin(), ofProject.rbegin() + 100);
  EXPECT_EQ(list("p1", 100), newest100);
  EXPECT_EQ(list("", 100), std::vector{emptyProject}) << "the empty text is a project of its own";

  // With no project, every row is listed, newest first, so limit 3 gives "" (3h), null (2h) and p2
  // (1h).
  auto everything = list(std::nullopt, 3);
  EXPECT_EQ(everything, (std::vector{emptyProject, noProject, otherProject}))
      << "rows without a project appear only here";
  // 150 rows of p1 plus 3 others makes 153.
  EXPECT_EQ(list(std::nullopt, 1000).size(), 153u);
  // An unknown project gives an empty list, not ErrNotFound.
  EXPECT_TRUE(list("p3", 100).empty());
}

}  // namespace
}  // namespace zarn::store
