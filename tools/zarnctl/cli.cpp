#include "tools/zarnctl/cli.h"

#include <iostream>

#include "tools/zarnctl/commands.h"

namespace zarn::ctl {

int run(int argc, char** argv) {
  GlobalOptions options;
  Session session(options);
  CLI::App app("zarnctl: manage VMs, disks and storage pools on a zarn server", "zarnctl");
  app.fallthrough();  // before the subcommands, which inherit it: global options may follow them
  app.require_subcommand(1);
  app.add_option("--server", options.server,
                 "zarn's URL, http://host:port (else the server logged in to, else http://127.0.0.1:8080)")
      ->envname("ZARN_SERVER");
  app.add_option("-o,--output", options.output,
                 "table for people, json for scripts (the API's answer as it is)")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();

  Commands commands{app, session, {}};
  addAccountCommands(commands);
  addResourceCommands(commands);
  addHostCommands(commands);
  addCompletionCommand(commands);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);  // prints the help, or the error and a hint
    return status == 0 ? 0 : 2;
  }
  if (auto done = commands.chosen(); !done) {
    std::cerr << "zarnctl: " << done.error().message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zarn::ctl
