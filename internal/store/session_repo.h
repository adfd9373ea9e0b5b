#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store {

// A row of `session`. Token is the session key, the SHA-256 digest of the bearer token in lower-case
// hex; the bearer token itself never reaches the database.
struct SessionEntity {
  std::string Token;
  std::string UserID;
  Time CreatedAt{};  // Time{} (the epoch) counts as not set
  Time ExpiresAt{};

  bool operator==(const SessionEntity&) const = default;
};

class SessionRepo {
 public:
  explicit SessionRepo(std::shared_ptr<dqlite::DB> db);

  // Stamps e.CreatedAt with the current time when it is Time{}, then inserts the session; a
  // token that exists fails with the database's constraint error.
  Status Save(const Context& ctx, SessionEntity& e) const;
  // The session while the database's clock is before its expiry; an expired and a missing
  // token both give ErrNotFound.
  Result<SessionEntity> FindValid(const Context& ctx, std::string_view token) const;
  Status DeleteByToken(const Context& ctx, std::string_view token) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

SessionRepo NewSessionRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
