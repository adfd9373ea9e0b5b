#include "internal/store/session_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "session";
constexpr std::string_view kColumns = "token, user_id, created_at, expires_at";

const std::string kSave = insertInto(kTable, kColumns);
// Stored times and CURRENT_TIMESTAMP are both UTC text that starts with the second, so text
// order is time order; in its last second a session still counts as valid.
const std::string kFindValid =
    selectFrom(kTable, kColumns, "WHERE token = ? AND expires_at > CURRENT_TIMESTAMP");
constexpr std::string_view kDeleteByToken = "DELETE FROM session WHERE token = ?";

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.Token, e.UserID, e.CreatedAt, e.ExpiresAt);
}

}  // namespace

Result<SessionEntity> scanSession(const dqlite::Row& row) {
  SessionEntity e;
  if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
  return e;
}

SessionRepo::SessionRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

SessionRepo NewSessionRepo(std::shared_ptr<dqlite::DB> db) { return SessionRepo(std::move(db)); }

Status SessionRepo::Save(const Context& ctx, SessionEntity& e) const {
  stampIfZero(e.CreatedAt);
  return execute(*db_, ctx, kSave, paramsOf(fields(e)));
}

Result<SessionEntity> SessionRepo::FindValid(const Context& ctx, std::string_view token) const {
  return queryOne(*db_, ctx, kFindValid, {token}, scanSession);
}

Status SessionRepo::DeleteByToken(const Context& ctx, std::string_view token) const {
  return execute(*db_, ctx, kDeleteByToken, {token});
}

}  // namespace zarn::store
