#include "internal/store/session_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

const auto kTable = tableOf<SessionEntity>("session", "token, user_id, created_at, expires_at", [](auto& e) {
  return std::tie(e.Token, e.UserID, e.CreatedAt, e.ExpiresAt);
});

const dqlite::NamedStatement kSave{"session.Save", kTable.insert()};
// Stored times and CURRENT_TIMESTAMP are both UTC text that starts with the second, so text
// order is time order; in its last second a session still counts as valid.
const dqlite::NamedStatement kFindValid{"session.FindValid",
                                        kTable.select("WHERE token = ? AND expires_at > CURRENT_TIMESTAMP")};
const dqlite::NamedStatement kDeleteByToken{"session.DeleteByToken", "DELETE FROM session WHERE token = ?"};

}  // namespace

SessionRepo::SessionRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

SessionRepo NewSessionRepo(std::shared_ptr<dqlite::DB> db) { return SessionRepo(std::move(db)); }

Status SessionRepo::Save(const Context& ctx, SessionEntity& e) const {
  stampIfZero(e.CreatedAt);
  return kTable.write(*db_, ctx, kSave, e);
}

Result<SessionEntity> SessionRepo::FindValid(const Context& ctx, std::string_view token) const {
  return kTable.one(*db_, ctx, kFindValid, {token});
}

Status SessionRepo::DeleteByToken(const Context& ctx, std::string_view token) const {
  return execute(*db_, ctx, kDeleteByToken, {token});
}

}  // namespace zarn::store
