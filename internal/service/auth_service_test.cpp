/*
 * Exercises AuthService against the shared test node's database, whose tables each test empties
 * first. Tests go through the public calls, then check stored rows with SQL: the trimmed login,
 * the password hash format, that only the token's sessionKey is kept, the seven-day lifetime and
 * that refused registrations leave no account. A plain test covers the bounds of validateLogin and
 * validatePassword on their own.
 */
#include "internal/service/auth_service.h"

#include <gtest/gtest.h>

#include <regex>

#include "internal/service/secrets.h"
#include "internal/store/errors.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }
  // Runs a one-value query such as a COUNT; returns -1, and fails the test, when the query or the
  // scan fails.
  int64_t count(const std::string& sql) {
    auto row = db->queryRow(ctx, sql);
    int64_t n = -1;
    EXPECT_TRUE(row && row->scan(n));
    return n;
  }

  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::UserRepo users = store::NewUserRepo(db);
  store::SessionRepo sessions = store::NewSessionRepo(db);
  AuthService auth{users, sessions};
};

TEST_F(AuthServiceTest, RegisterLoginValidateLogout) {
  // Surrounding spaces and a Cyrillic login check trimming and Unicode letters in one call.
  auto reg = auth.Register(ctx, "  Иван_01  ", "secret1");
  ASSERT_TRUE(reg) << reg.error().message();
  EXPECT_EQ(reg->user.Login, "Иван_01") << "stored trimmed";
  EXPECT_EQ(reg->user.Role, "user");
  // The token is 64 lowercase hexadecimal characters.
  EXPECT_TRUE(std::regex_match(reg->token, std::regex("[0-9a-f]{64}")));

  auto stored = users.FindByLogin(ctx, "Иван_01");
  ASSERT_TRUE(stored);
  // A bcrypt hash with the 2a prefix, cost 10 and 53 characters of salt and digest.
  EXPECT_TRUE(std::regex_match(stored->PasswordHash, std::regex(R"(\$2a\$10\$[./A-Za-z0-9]{53})")));
  auto keys = db->query(ctx, "SELECT token FROM session");
  ASSERT_TRUE(keys && keys->rows.size() == 1);
  std::string key;
  ASSERT_TRUE(keys->rows[0].scan(key));
  EXPECT_EQ(key, sessionKey(reg->token)) << "only the digest is stored";
  EXPECT_NE(key, reg->token);

  for (const char* login : {"Иван_01", " Иван_01\t"}) {
    EXPECT_TRUE(auth.Login(ctx, login, "secret1")) << login;
  }
  // A wrong password and an unknown login must fail with the same error.
  for (auto [login, password] : {std::pair{"Иван_01", "secret2"}, {"nobody", "secret1"}}) {
    auto bad = auth.Login(ctx, login, password);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(is(bad.error(), ErrInvalidCredentials)) << login;
  }

  // A second session lets the test check that Logout ends only the first.
  auto second = auth.Login(ctx, "Иван_01", "secret1");
  ASSERT_TRUE(second);
  auto owner = auth.Validate(ctx, reg->token);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->UserID, reg->user.ID);
  ASSERT_TRUE(auth.Logout(ctx, reg->token));
  EXPECT_TRUE(is(auth.Validate(ctx, reg->token).error(), ErrInvalidCredentials));
  EXPECT_TRUE(auth.Validate(ctx, second->token)) << "other sessions of the user keep working";
  EXPECT_TRUE(is(auth.Validate(ctx, "").error(), ErrInvalidCredentials));

  // Me reads the account by the principal's ID; the role given here plays no part.
  auto me = auth.Me(ctx, domain::Principal{reg->user.ID, "user"});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Login, "Иван_01");
}

TEST_F(AuthServiceTest, ExpiredSessionsStopValidating) {
  auto reg = auth.Register(ctx, "expiring", "secret1");
  ASSERT_TRUE(reg);
  // Moves every session's expiry one second into the past; Validate must then refuse the token.
  ASSERT_TRUE(db->exec(ctx, "UPDATE session SET expires_at = ?", {now() - std::chrono::seconds(1)}));
  EXPECT_TRUE(is(auth.Validate(ctx, reg->token).error(), ErrInvalidCredentials));
}

TEST_F(AuthServiceTest, RefusalsLeaveNoAccount) {
  ASSERT_TRUE(auth.Register(ctx, "taken", "secret1"));
  struct Case {
    std::string login, password;
    const Error* want;  // nullptr: some other (internal) error
  };
  // Every case must fail, a taken login included, and none may add a row: the count below stays at
  // the first account.
  const Case cases[] = {
      {"taken", "secret1", &ErrLoginTaken},
      {"ab", "secret1", &ErrInvalidLogin},
      {std::string(33, 'a'), "secret1", &ErrInvalidLogin},
      {"with space", "secret1", &ErrInvalidLogin},
      {"a,b", "secret1", &ErrInvalidLogin},
      {"okay", "12345", &ErrInvalidPassword},
      {"okay", std::string(129, 'x'), &ErrInvalidPassword},
      {"okay", std::string(100, 'x'), nullptr},  // within the rule, beyond bcrypt
  };
  for (const auto& c : cases) {
    auto r = auth.Register(ctx, c.login, c.password);
    ASSERT_FALSE(r) << c.login;
    if (c.want) {
      EXPECT_TRUE(is(r.error(), *c.want)) << c.login << ": " << r.error().message();
    } else {
      // The message is the hashing error wrapped with the prefix create adds.
      EXPECT_EQ(r.error().message(), "bcrypt: password length exceeds 72 bytes");
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_user"), 1);
}

TEST_F(AuthServiceTest, SessionsLastSevenDays) {
  auto reg = auth.Register(ctx, "alice", "secret1");
  ASSERT_TRUE(reg);
  auto session = sessions.FindValid(ctx, sessionKey(reg->token));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ExpiresAt - session->CreatedAt, std::chrono::hours(24 * 7));
}

// bcrypt reads a C string: a password cut at a NUL byte must neither be stored nor match.
TEST_F(AuthServiceTest, PasswordsWithNULAreRefusedAndNeverMatch) {
  using namespace std::string_literals;
  // An all-NUL password and one with a NUL inside are both refused.
  for (const std::string& password : {"\0\0\0\0\0\0"s, "secret\0-123"s}) {
    auto r = auth.Register(ctx, "nul", password);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrPasswordHasNUL));
  }
  ASSERT_TRUE(auth.Register(ctx, "alice", "secret"));
  // Cut at its NUL this password would equal "secret", so the login must still fail.
  EXPECT_TRUE(is(auth.Login(ctx, "alice", "secret\0-123"s).error(), ErrInvalidCredentials));
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_user"), 1);
}

TEST_F(AuthServiceTest, EnsureAdminCreatesOnlyTheFirstAdministrator) {
  ASSERT_TRUE(auth.EnsureAdmin(ctx, "admin", "first-password"));
  // A second call with other credentials must create nothing, since an admin now exists.
  ASSERT_TRUE(auth.EnsureAdmin(ctx, "root", "other-password"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_user WHERE role = 'admin'"), 1);
  EXPECT_TRUE(auth.Login(ctx, "admin", "first-password"));
  EXPECT_FALSE(auth.Login(ctx, "root", "other-password"));
}

TEST(ValidateLoginTest, ClassesAndByteBounds) {
  // Cases cover ASCII punctuation, Cyrillic letters, Arabic-Indic digits, an invalid UTF-8 byte
  // and the byte bounds on both sides.
  const std::pair<std::string, bool> cases[] = {
      {"abc", true},
      {"a.b-c_d", true},
      {"Жанна", true},
      {"١٢٣", true},
      {"ab", false},
      {"a b", false},
      {"a,b", false},
      {"a\xff"
       "bc",
       false},
      {std::string(32, 'z'), true},
      {std::string(33, 'z'), false},
      {"абвгдежзийклмнопр", false},  // 17 letters, 34 bytes
  };
  for (const auto& [login, ok] : cases) EXPECT_EQ(bool(validateLogin(login)), ok) << login;
  // Password bounds are inclusive: 6 and 128 bytes pass, 5 fails.
  EXPECT_TRUE(validatePassword(std::string(6, 'p')));
  EXPECT_TRUE(validatePassword(std::string(128, 'p')));
  EXPECT_FALSE(validatePassword(std::string(5, 'p')));
}

}  // namespace
}  // namespace zarn::service
