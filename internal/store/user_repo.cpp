/*
 * Stores users in the app_user table through kTable, one column mapping whose generic save,
 * lookup-by-id and single-row helpers run the SQL. The named statements add lookups by login and
 * by session token, and a count of users per role. Every method reads or writes through the shared
 * database handle, with no transaction variant.
 */
#include "internal/store/user_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

const auto kTable =
    tableOf<UserEntity>("app_user", "id, login, password_hash, role, created_at",
                        [](auto& e) { return std::tie(e.ID, e.Login, e.PasswordHash, e.Role, e.CreatedAt); });

// Built from kTable's select, so it returns the same five columns in the same order that kTable
// scans.
const dqlite::NamedStatement kFindByLogin{"app_user.FindByLogin", kTable.select("WHERE login = ?")};
const dqlite::NamedStatement kCountByRole{"app_user.CountByRole",
                                          "SELECT COUNT(*) FROM app_user WHERE role = ?"};
// The session's validity reads as the session repository's: stored times and CURRENT_TIMESTAMP
// are both UTC text that starts with the second.
const dqlite::NamedStatement kFindBySession{
    "app_user.FindBySession",
    kTable.select(
        "WHERE id = (SELECT user_id FROM session WHERE token = ? AND expires_at > CURRENT_TIMESTAMP)")};

}  // namespace

UserRepo::UserRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

UserRepo NewUserRepo(std::shared_ptr<dqlite::DB> db) { return UserRepo(std::move(db)); }

Status UserRepo::Save(const Context& ctx, UserEntity& e) const {
  // The creation time is settled on the caller's entity before the write, so the entity and the
  // stored row carry the same value.
  stampIfZero(e.CreatedAt);
  return kTable.save(*db_, ctx, e);
}

Result<UserEntity> UserRepo::FindByID(const Context& ctx, std::string_view id) const {
  return kTable.findByID(*db_, ctx, id);
}

Result<UserEntity> UserRepo::FindByLogin(const Context& ctx, std::string_view login) const {
  return kTable.one(*db_, ctx, kFindByLogin, {login});
}

Result<int64_t> UserRepo::CountByRole(const Context& ctx, std::string_view role) const {
  // COUNT(*) always yields exactly one row, so a role with no users scans to 0 rather than
  // failing.
  auto row = db_->queryRow(ctx, kCountByRole, {role});
  if (!row) return fail(row.error());
  int64_t count = 0;
  if (auto st = row->scan(count); !st) return fail(st.error());
  return count;
}

// A missing or expired token makes the subquery yield NULL, and id = NULL matches no row, so both
// cases reach kTable.one as an empty result.
Result<UserEntity> UserRepo::FindBySession(const Context& ctx, std::string_view sessionKey) const {
  return kTable.one(*db_, ctx, kFindBySession, {sessionKey});
}

}  // namespace zarn::store
