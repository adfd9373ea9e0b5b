#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "tools/zarnctl/commands.h"

namespace zarn::zarnctl {

// A bash completion script for the command tree of `app`: at every level its subcommands and
// options, the root's options included. `valueChoices` maps the options that take one of a few
// values, as a bash pattern ("-o|--output"), to those values ("table json"). Where `namedValues`
// says a value names records, the script offers the names `zarnctl __complete KIND` prints,
// asked of the server the command line names, if any.
std::string bashCompletion(CLI::App& app, const std::map<std::string, std::string>& valueChoices,
                           const NamedValues& namedValues);

}  // namespace zarn::zarnctl
