/*
 * Builds zarnctl's CLI11 command tree with its global options and command groups, then parses the
 * arguments. Parsing runs the callbacks that pick the chosen action, which is then run, and its
 * outcome becomes the exit status.
 */
#include "tools/zarnctl/cli.h"

#include <cstdlib>
#include <iostream>

#include "tools/zarnctl/arguments.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/language.h"
#include "tools/zarnctl/usage_errors.h"

namespace zarn::ctl {
namespace {

constexpr int kUsageError = 2;

}  // namespace

int run(int argc, char** argv) {
  GlobalOptions options;
  Session session(options);
  CLI::App app("zarnctl: manage VMs, disks and storage pools on a zarn server", "zarnctl");
  app.fallthrough();  // before the subcommands, which inherit it: global options may follow them
  app.require_subcommand(1);
  app.add_option("--server", options.server,
                 "zarn's address, host:port or http://host:port (else the server logged in to, else "
                 "http://127.0.0.1:8080)")
      ->envname("ZARN_SERVER")
      ->transform(serverAddress());
  app.add_option("-o,--output", options.output,
                 "table for people, json for scripts (the API's answer as it is)")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();
  std::string lang;
  app.add_option("--lang", lang,
                 "the server's messages in ru or en (else as the locale: en when it is English)")
      ->check(CLI::IsMember({"ru", "en"}));

  Commands commands{app, session, {}, {}};
  addAccountCommands(commands);
  addResourceCommands(commands);
  addHostCommands(commands);
  addCompletionCommands(commands);
  // Kept apart from argv for usageErrorText, which words a parse error from what was typed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // CallForHelp must be caught before ParseError, which it derives from, so that help asked for
  // exits through app.exit instead of as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << usageErrorText(app, args, e) << std::flush;
    return kUsageError;
  }
  // The language is decided only after parsing, from --lang or else from the environment's locale
  // variables.
  options.english = wantsEnglish(lang, [](const char* name) { return std::getenv(name); });
  if (auto done = commands.chosen(); !done) {
    std::cerr << "zarnctl: " << done.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zarn::ctl
