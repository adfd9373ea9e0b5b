#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store {

// A row of `app_user`. Role is "admin" or "user".
struct UserEntity {
  std::string ID;
  std::string Login;
  std::string PasswordHash;  // bcrypt
  std::string Role;
  Time CreatedAt{};  // Time{} (the epoch) counts as not set

  bool operator==(const UserEntity&) const = default;
};

class UserRepo {
 public:
  explicit UserRepo(std::shared_ptr<dqlite::DB> db);

  // Stamps e.CreatedAt with the current time when it is Time{}, then inserts the user or
  // overwrites login, password hash and role of an existing one (its creation time stays).
  // A login that another user holds fails with the database's constraint error.
  Status Save(const Context& ctx, UserEntity& e) const;
  Result<UserEntity> FindByID(const Context& ctx, std::string_view id) const;
  // Exact, case-sensitive match.
  Result<UserEntity> FindByLogin(const Context& ctx, std::string_view login) const;
  Result<int64_t> CountByRole(const Context& ctx, std::string_view role) const;
  // The user of the session `sessionKey` while the database's clock is before the session's
  // expiry, in one read; an expired and a missing session both give ErrNotFound.
  Result<UserEntity> FindBySession(const Context& ctx, std::string_view sessionKey) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

UserRepo NewUserRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
