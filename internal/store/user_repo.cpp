#include "internal/store/user_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "app_user";
constexpr std::string_view kColumns = "id, login, password_hash, role, created_at";

const std::string kSave = upsertInto(kTable, kColumns);
const std::string kFindByID = selectFrom(kTable, kColumns, "WHERE id = ?");
const std::string kFindByLogin = selectFrom(kTable, kColumns, "WHERE login = ?");
constexpr std::string_view kCountByRole = "SELECT COUNT(*) FROM app_user WHERE role = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.Login, e.PasswordHash, e.Role, e.CreatedAt);
}

}  // namespace

Result<UserEntity> scanUser(const dqlite::Row& row) {
  UserEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

UserRepo::UserRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

UserRepo NewUserRepo(std::shared_ptr<dqlite::DB> db) { return UserRepo(std::move(db)); }

Status UserRepo::Save(const Context& ctx, UserEntity& e) const {
  stampIfZero(e.CreatedAt);
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<UserEntity> UserRepo::FindByID(const Context& ctx, std::string_view id) const {
  return queryOne(*db_, ctx, kFindByID, {id}, scanUser);
}

Result<UserEntity> UserRepo::FindByLogin(const Context& ctx, std::string_view login) const {
  return queryOne(*db_, ctx, kFindByLogin, {login}, scanUser);
}

Result<int64_t> UserRepo::CountByRole(const Context& ctx, std::string_view role) const {
  auto row = db_->queryRow(ctx, kCountByRole, {role});
  if (!row) return fail(row.error());
  int64_t count = 0;
  if (auto st = row->scan(count); !st) return fail(st.error());
  return count;
}

}  // namespace zarn::store
