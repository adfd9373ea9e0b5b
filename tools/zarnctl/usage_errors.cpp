#include "tools/zarnctl/usage_errors.h"

#include <algorithm>
#include <cctype>

#include "tools/zarnctl/arguments.h"

namespace zarn::zarnctl {
namespace {

// Where a command line leads: the deepest command its words name, and the first word that names
// no command or option there.
struct Walk {
  CLI::App* command;
  std::string stray;
  bool strayIsOption = false;
};

bool isOptionWord(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// "--output=json" and "-ojson" carry their value; "--output json" takes the next word.
std::string optionName(std::string_view word) {
  if (word.starts_with("--")) return std::string(word.substr(0, word.find('=')));
  return std::string(word.substr(0, 2));
}
bool carriesValue(std::string_view word) {
  return word.starts_with("--") ? word.find('=') != std::string_view::npos : word.size() > 2;
}

// Options of a command reach its subcommands too (fallthrough).
const CLI::Option* findOption(const CLI::App& command, const std::string& name) {
  for (const CLI::App* at = &command; at != nullptr; at = at->get_parent()) {
    if (const CLI::Option* option = at->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

bool takesSubcommand(const CLI::App& command) { return command.get_require_subcommand_min() > 0; }

CLI::App* findSubcommand(CLI::App& command, const std::string& word) {
  auto found = command.get_subcommands([&](CLI::App* sub) { return sub->check_name(word); });
  return found.empty() ? nullptr : found.front();
}

Walk walk(CLI::App& app, const std::vector<std::string>& args) {
  Walk at{&app, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (isOptionWord(word)) {
      const CLI::Option* option = findOption(*at.command, optionName(word));
      if (option == nullptr) return {at.command, optionName(word), true};
      if (takesValue(*option) && !carriesValue(word)) ++i;
      continue;
    }
    if (!takesSubcommand(*at.command)) continue;  // an argument of the command
    CLI::App* sub = findSubcommand(*at.command, word);
    if (sub == nullptr) return {at.command, word, false};
    at.command = sub;
  }
  return at;
}

// "zarnctl vm create"
std::string commandLine(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  return parent == nullptr ? command.get_name() : commandLine(*parent) + " " + command.get_name();
}

// The names a person may type at `command`: its subcommands, or its options and its parents'.
std::vector<std::string> knownWords(const CLI::App& command, bool options) {
  std::vector<std::string> words;
  if (!options) {
    for (const CLI::App* sub : command.get_subcommands([](const CLI::App*) { return true; })) {
      if (!sub->get_group().empty()) words.push_back(sub->get_name());  // the hidden ones are no typos' aim
    }
    return words;
  }
  for (const CLI::App* at = &command; at != nullptr; at = at->get_parent()) {
    for (const CLI::Option* option : at->get_options()) {
      for (const auto& name : option->get_lnames()) words.push_back("--" + name);
    }
  }
  return words;
}

std::string strayText(const Walk& at) {
  const char* what = at.strayIsOption ? "option" : "command";
  std::string text = "unknown " + std::string(what) + " \"" + at.stray + "\"";
  if (auto near = closestWord(at.stray, knownWords(*at.command, at.strayIsOption))) {
    text += ", did you mean \"" + *near + "\"?";
  }
  return text;
}

std::string seeHelp(const CLI::App& command) {
  return "Run \"" + commandLine(command) + " --help\" for more information.\n";
}

// Edits that turn one word into the other: optimal string alignment distance.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closestWord(std::string_view word, const std::vector<std::string>& known) {
  // One slip in a short word, two in a longer one: more would suggest words unlike the typed one.
  const std::size_t allowed = word.size() <= 4 ? 1 : 2;
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (const auto& candidate : known) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::string usageErrorText(CLI::App& app, const std::vector<std::string>& args, const CLI::Error& error) {
  const Walk at = walk(app, args);
  if (!at.stray.empty()) return strayText(at) + "\n" + seeHelp(*at.command);
  // A bare "zarnctl" or "zarnctl vm": what the command offers, as git does.
  if (takesSubcommand(*at.command) && error.get_name() == "RequiredError") {
    const CLI::App* parent = at.command->get_parent();
    return at.command->help(parent == nullptr ? "" : commandLine(*parent));
  }
  return std::string(error.what()) + "\n" + seeHelp(*at.command);
}

}  // namespace zarn::zarnctl
