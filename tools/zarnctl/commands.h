#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/zarnctl/follow.h"
#include "tools/zarnctl/session.h"

namespace zarn::zarnctl {

// What a command does once its arguments are read; an error ends zarnctl with status 1.
using Action = std::function<Status()>;

// For each option whose values name records, what they name: "vm", "disk", "pool" or "device",
// the kinds `zarnctl __complete` lists.
using NamedValues = std::map<const CLI::Option*, std::string>;

// The tree of commands as it is built, and the one the command line chose.
struct Commands {
  CLI::App& app;
  Session& session;
  Action chosen;
  NamedValues namedValues;

  // `action` becomes what `command` does; its arguments live as long as the action.
  void on(CLI::App* command, Action action) {
    command->callback([this, action = std::move(action)] { chosen = action; });
  }

  // The option's values name records of this kind, for the completion to offer.
  void names(CLI::Option* option, std::string kind) { namedValues[option] = std::move(kind); }
};

// --wait and --timeout on a command that changes a resource.
void addWaitOptions(CLI::App* command, WaitOptions& wait);

void addAccountCommands(Commands& commands);     // register, login, logout, whoami
void addResourceCommands(Commands& commands);    // vm, disk, pool, attach, detach, attachment
void addHostCommands(Commands& commands);        // devices, events, resources
void addCompletionCommands(Commands& commands);  // completion, and __complete for the script

}  // namespace zarn::zarnctl
