#pragma once

#include <string>

#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// An account as shown to its owner.
struct User {
  std::string ID;
  std::string Login;
  domain::Role Role;
  std::string CreatedAt;  // timestamp text
};

// The body of a registration or a login.
struct authRequest {
  std::string Login;
  std::string Password;
};

// Their answer: the session token, handed out once, and the account.
struct authResponse {
  std::string Token;
  domain::User User;
};

void encode(json::Writer& w, const User& user);
Status decode(const json::Value& value, User& user);
void encode(json::Writer& w, const authRequest& request);
Status decode(const json::Value& value, authRequest& request);
void encode(json::Writer& w, const authResponse& response);
Status decode(const json::Value& value, authResponse& response);

}  // namespace zarn::domain
