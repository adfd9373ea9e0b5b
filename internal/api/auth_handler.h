#pragma once

#include "internal/api/router.h"
#include "internal/service/auth_service.h"

namespace zarn::api {

// POST /api/v1/auth/register and /login (anonymous), POST /logout and GET /me (bearer).
class AuthHandler : public Mounter {
 public:
  explicit AuthHandler(const service::AuthService& auth) : auth_(auth) {}
  void Mount(Router& router) override;

 private:
  void registerUser(Request& req, Response& res) const;
  void login(Request& req, Response& res) const;
  void logout(Request& req, Response& res) const;
  void me(Request& req, Response& res) const;

  const service::AuthService& auth_;
};

}  // namespace zarn::api
