#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace zarn::ctl {

// A bash completion script for the command tree of `app`: at every level its subcommands and
// options, the root's options included. `valueChoices` maps the options that take one of a few
// values, as a bash pattern ("-o|--output"), to those values ("table json").
std::string bashCompletion(CLI::App& app, const std::map<std::string, std::string>& valueChoices);

}  // namespace zarn::ctl
