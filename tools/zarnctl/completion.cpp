/*
 * Writes zarnctl's bash completion script from the CLI11 command tree, and adds the hidden
 * __complete command the script calls for record names. levelsOf walks the visible commands
 * depth-first into Levels, each with the words it offers. collectNamed finds the argument
 * positions and options whose values name records, and collectValueOptions finds the options that
 * take a value. bashCompletion joins these into case statements. At a TAB the script walks the
 * typed words to find the command path and argument count, then either asks `zarnctl __complete
 * <kind>` for names or offers the level's words.
 */
#include "tools/zarnctl/completion.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

#include "internal/domain/block_device.h"
#include "tools/zarnctl/arguments.h"
#include "tools/zarnctl/kinds.h"

namespace zarn::zarnctl {
namespace {

// One level of the tree: the words that lead to it ("vm create") and those it takes next.
struct Level {
  // Empty for the root, else the command words joined by single spaces.
  std::string path;
  CLI::App* command;
  std::vector<std::string> words;
};

// Case labels of the script: a bash pattern and what it stands for.
using Cases = std::map<std::string, std::string>;

// A command with an empty group, as __complete is given, is hidden from help and from completion.
bool visible(const CLI::App* command) { return !command->get_group().empty(); }

std::vector<CLI::App*> visibleSubcommands(CLI::App& command) {
  return command.get_subcommands([](CLI::App* sub) { return visible(sub); });
}

// Example: an option named "-o,--output" gives "-o" and "--output".
std::vector<std::string> optionNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const auto& name : option.get_snames()) names.push_back("-" + name);
  for (const auto& name : option.get_lnames()) names.push_back("--" + name);
  return names;
}

std::vector<std::string> optionWords(CLI::App& command) {
  std::vector<std::string> words;
  for (const CLI::Option* option : command.get_options()) {
    for (auto& name : optionNames(*option)) words.push_back(std::move(name));
  }
  return words;
}

// The root's options may follow any command; each word is offered once.
void addRootOptions(std::vector<std::string>& words, const std::vector<std::string>& rootOptions) {
  for (const auto& option : rootOptions) {
    if (std::find(words.begin(), words.end(), option) == words.end()) words.push_back(option);
  }
}

// Depth-first, each level before its subcommands, so the levels begin with the root at path "".
void collect(CLI::App& command, const std::string& path, const std::vector<std::string>& rootOptions,
             std::vector<Level>& levels) {
  Level level{path, &command, optionWords(command)};
  addRootOptions(level.words, rootOptions);
  const auto subcommands = visibleSubcommands(command);
  for (CLI::App* sub : subcommands) level.words.push_back(sub->get_name());
  levels.push_back(level);
  for (CLI::App* sub : subcommands)
    collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), rootOptions, levels);
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Where each level's arguments and options name records: "vm show 1" (its first argument) and
// "disk create --pool" map to the kind the script asks names of.
void collectNamed(const Level& level, const NamedValues& namedValues, Cases& cases) {
  // Counts positional options from 1 in the order the command holds them, named or not, so a
  // pattern such as "vm show 1" means the first argument.
  int position = 0;
  for (const CLI::Option* option : level.command->get_options()) {
    const bool positional = !option->nonpositional();
    position += positional ? 1 : 0;
    const auto named = namedValues.find(option);
    if (named == namedValues.end()) continue;
    if (positional) {
      cases[quoted(level.path + " " + std::to_string(position))] = named->second;
      continue;
    }
    // Each name of the option gets its own pattern, all mapping to the same kind.
    for (const auto& name : optionNames(*option)) cases[quoted(level.path + " " + name)] = named->second;
  }
}

// The options anywhere in the tree that take a value, which is then no argument of a command.
void collectValueOptions(CLI::App& command, std::set<std::string>& names) {
  for (const CLI::Option* option : command.get_options()) {
    // Positionals and options that take no value are skipped: only a value option makes the next
    // typed word its value rather than an argument.
    if (!option->nonpositional() || !takesValue(*option)) continue;
    for (auto& name : optionNames(*option)) names.insert(std::move(name));
  }
  for (CLI::App* sub : visibleSubcommands(command)) collectValueOptions(*sub, names);
}

// The kinds names are asked for, with one pattern per kind.
std::string caseLines(const Cases& cases, const char* indent, const std::string& action) {
  // Patterns of one kind share one case label joined by "|", one line per kind, in the kinds'
  // sorted order.
  std::map<std::string, std::vector<std::string>> patternsByKind;
  for (const auto& [pattern, kind] : cases) patternsByKind[kind].push_back(pattern);
  std::string out;
  for (const auto& [kind, patterns] : patternsByKind)
    out += indent + joined(patterns, "|") + ") " + action + kind + " ;;\n";
  return out;
}

std::vector<Level> levelsOf(CLI::App& app) {
  std::vector<Level> levels;
  collect(app, "", optionWords(app), levels);
  return levels;
}

// Prints the names of the records of `kind` on the session's server, one a line. Completion
// runs at a keystroke: without a session or a server that answers at once it prints nothing.
template <typename Record>
void printNames(const API& api, const ResourceKind<Record>& kind) {
  // A failed request prints nothing, leaving the script no words to offer.
  auto records = api.get<std::vector<Record>>(kind.path);
  if (!records) return;
  for (const auto& record : *records) std::cout << record.Spec.Name << "\n";
}

void printFreeDevices(const API& api) {
  auto devices = api.get<std::vector<domain::BlockDevice>>("/api/v1/block-device");
  if (!devices) return;
  for (const auto& device : *devices) {
    // Only devices in state "free" are offered, by stable id.
    if (device.State == "free") std::cout << device.StableID << "\n";
  }
}

void printCompletions(Session& session, const std::string& kind) {
  // Two seconds bounds the wait for the session's server; without a signed-in session nothing is
  // printed.
  constexpr auto kAtOnce = std::chrono::seconds(2);
  auto api = session.signedIn(kAtOnce);
  if (!api) return;
  if (kind == "vm") printNames(*api, kVMs);
  if (kind == "disk") printNames(*api, kDisks);
  if (kind == "pool") printNames(*api, kPools);
  if (kind == "device") printFreeDevices(*api);
  std::cout << std::flush;
}

}  // namespace

std::string bashCompletion(CLI::App& app, const std::map<std::string, std::string>& valueChoices,
                           const NamedValues& namedValues) {
  std::vector<std::string> commandPaths;
  std::string wordsByPath, choices;
  Cases namedCases;
  for (const auto& level : levelsOf(app)) {
    if (!level.path.empty()) commandPaths.push_back(quoted(level.path));
    // One case line per level: its quoted path selects the words offered when no record names
    // apply.
    wordsByPath += "    \"" + level.path + "\") words=\"" + joined(level.words) + "\" ;;\n";
    collectNamed(level, namedValues, namedCases);
  }
  // Options with fixed values, such as -o|--output, are answered at once from the previous word
  // and end the function before the typed words are walked.
  for (const auto& [option, values] : valueChoices) {
    choices += "    " + option + ") COMPREPLY=($(compgen -W \"" + values + "\" -- \"$cur\")); return ;;\n";
  }
  std::set<std::string> valueOptions;
  collectValueOptions(app, valueOptions);
  // One case pattern of every value option, sorted and joined by "|". In the script, the word
  // after such an option is skipped as its value rather than counted as an argument.
  const std::string takesValue = joined({valueOptions.begin(), valueOptions.end()}, "|");
  Cases namedOptions, namedArguments;
  // A pattern holding " -" names an option and is matched against the previous word. Any other
  // pattern names an argument position and is matched against the argument about to be typed, arg
  // + 1.
  for (const auto& [pattern, kind] : namedCases) {
    (pattern.find(" -") != std::string::npos ? namedOptions : namedArguments)[pattern] = kind;
  }
  return "# bash completion for zarnctl; written by `zarnctl completion bash`\n"
         "_zarnctl() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=\"\" word words "
         "kind=\"\" i\n"
         "  local -i arg=0\n"
         "  local -a server=()\n"
         "  case \"$prev\" in\n" +
         choices +
         "  esac\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    case \"$word\" in\n"
         "      --server) server=(--server \"${COMP_WORDS[i+1]}\"); ((i++)); continue ;;\n"
         "      --server=*) server=(\"$word\"); continue ;;\n"
         "      " +
         takesValue +
         ") ((i++)); continue ;;\n"
         "      -*) continue ;;\n"
         "    esac\n"
         "    case \"${path:+$path }$word\" in\n"
         "      " +
         joined(commandPaths, "|") +
         ") path=\"${path:+$path }$word\"; arg=0 ;;\n"
         "      *) arg+=1 ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$path $prev\" in\n" +
         caseLines(namedOptions, "    ", "kind=") +
         "    *) case \"$prev\" in\n"
         "         " +
         takesValue +
         ") ;;\n"
         "         *) case \"$path $((arg + 1))\" in\n" +
         caseLines(namedArguments, "              ", "kind=") +
         "            esac ;;\n"
         "       esac ;;\n"
         "  esac\n"
         "  if [[ -n $kind ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$(\"${COMP_WORDS[0]}\" \"${server[@]}\" __complete \"$kind\" "
         "2>/dev/null)\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case \"$path\" in\n" +
         wordsByPath +
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _zarnctl zarnctl\n";
}

void addCompletionCommands(Commands& commands) {
  // The option writes into *shell during parsing, after this function returns, so the string is
  // held on the heap and shared with the action.
  auto shell = std::make_shared<std::string>();
  auto* completion = commands.app.add_subcommand("completion", "Print a shell completion script");
  completion->add_option("shell", *shell, "The shell")->required()->check(CLI::IsMember({"bash"}));
  commands.on(completion, [&commands, shell] {  // the action keeps the argument alive
    // Only -o|--output has fixed values offered by the script; the record kinds come from
    // namedValues.
    std::cout << bashCompletion(commands.app, {{"-o|--output", "table json"}}, commands.namedValues);
    return Status{};
  });

  // Hidden: the script's way to the server's names.
  auto kind = std::make_shared<std::string>();
  // The empty group hides it from help and, through visible, from the script's words.
  auto* names = commands.app.add_subcommand("__complete", "Print the names completion offers")->group("");
  names->add_option("kind", *kind)->required()->check(CLI::IsMember({"vm", "disk", "pool", "device"}));
  commands.on(names, [&session = commands.session, kind] {
    printCompletions(session, *kind);
    return Status{};
  });
}

}  // namespace zarn::zarnctl
