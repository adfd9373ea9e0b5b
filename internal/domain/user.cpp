#include "internal/domain/user.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

constexpr auto kUserFields =
    json::fields("User", member("id", &User::ID), member("login", &User::Login), member("role", &User::Role),
                 omitEmpty("createdAt", &User::CreatedAt));

}  // namespace

void encode(json::Writer& w, const User& user) { kUserFields.write(w, user); }

}  // namespace zarn::domain
