#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::zarnctl {

// What standard error tells a person whose command line `app` refused with `error`: a word that
// names no command or option, with the known one it is closest to; the help of a command that
// was given without the subcommand it needs; else CLI11's message. Each ends with where to read
// more.
std::string usageErrorText(CLI::App& app, const std::vector<std::string>& args, const CLI::Error& error);

// The word of `known` that `word` most likely misspells: the nearest by edits (a letter left
// out, added, changed or two swapped), when it is near enough to be a typo.
std::optional<std::string> closestWord(std::string_view word, const std::vector<std::string>& known);

}  // namespace zarn::zarnctl
