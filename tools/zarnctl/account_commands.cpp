// register, login, logout, whoami: the session that every other command rides on.

#include <iostream>
#include <memory>

#include "internal/domain/user.h"
#include "internal/json/writer.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/output.h"
#include "tools/zarnctl/terminal.h"

namespace zarn::zarnctl {
namespace {

// The password: typed twice on a terminal when it is a new one, read once from a pipe.
Result<std::string> askPassword(bool isNew) {
  auto password = readSecret("Password: ");
  if (!password || !isNew || !stdinIsTerminal()) return password;
  auto again = readSecret("Repeat password: ");
  if (!again) return again;
  if (*again != *password) return fail("the two passwords differ");
  return password;
}

// Registers or logs in, keeps the token and shows the account. The token is never printed:
// with -o json the answer's user stands for the whole answer.
Status signIn(Session& session, std::string_view route, const std::string& login, bool isNew) {
  auto api = session.anonymous();
  if (!api) return fail(api.error());
  auto password = askPassword(isNew);
  if (!password) return fail(password.error());
  auto request = json::encodeBody(domain::authRequest{.Login = login, .Password = *password});
  if (!request) return fail(request.error());
  auto body = api->call("POST", route, *request);
  if (!body) return fail(body.error());
  auto answer = API::decodeAnswer<domain::authResponse>(*body);
  if (!answer) return fail(answer.error());
  if (auto st = session.remember(answer->User.Login, answer->Token); !st) return st;
  auto user = json::encodeBody(answer->User);
  if (!user) return fail(user.error());
  printAnswer(session.options(), *user, tableOf(std::vector{answer->User}));
  return {};
}

// The token is forgotten here whatever the server answers: a session it no longer knows is
// over all the same.
Status logout(Session& session) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto body = api->call("POST", "/api/v1/auth/logout");
  if (auto st = session.forget(); !st) return st;
  if (!body) return fail(body.error());
  if (session.options().json()) {
    std::cout << *body << std::flush;
  } else {
    std::cout << "logged out\n";
  }
  return {};
}

}  // namespace

void addAccountCommands(Commands& commands) {
  Session& session = commands.session;
  auto login = std::make_shared<std::string>();
  auto* registerCommand = commands.app.add_subcommand(
      "register",
      "Create an account and log in to it (the password is read from the terminal or standard input)");
  registerCommand->add_option("login", *login, "The new account's login")->required();
  commands.on(registerCommand,
              [&session, login] { return signIn(session, "/api/v1/auth/register", *login, true); });

  auto* loginCommand = commands.app.add_subcommand(
      "login", "Log in and keep the session (the password is read from the terminal or standard input)");
  loginCommand->add_option("login", *login, "The account's login")->required();
  commands.on(loginCommand,
              [&session, login] { return signIn(session, "/api/v1/auth/login", *login, false); });

  commands.on(commands.app.add_subcommand("logout", "End the session and forget its token"),
              [&session] { return logout(session); });
  commands.on(commands.app.add_subcommand("whoami", "Show the account logged in"),
              [&session] { return showRoute<domain::User>(session, "/api/v1/auth/me", View::Record); });
}

}  // namespace zarn::zarnctl
