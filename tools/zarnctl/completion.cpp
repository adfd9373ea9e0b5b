#include "tools/zarnctl/completion.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tools/zarnctl/commands.h"

namespace zarn::ctl {
namespace {

// One level of the tree: the words that lead to it ("vm create") and those it takes next.
struct Level {
  std::string path;
  std::vector<std::string> words;
};

std::vector<std::string> optionWords(CLI::App& command) {
  std::vector<std::string> words;
  for (const CLI::Option* option : command.get_options()) {
    for (const auto& name : option->get_snames()) words.push_back("-" + name);
    for (const auto& name : option->get_lnames()) words.push_back("--" + name);
  }
  return words;
}

// The root's options may follow any command; each word is offered once.
void addRootOptions(std::vector<std::string>& words, const std::vector<std::string>& rootOptions) {
  for (const auto& option : rootOptions) {
    if (std::find(words.begin(), words.end(), option) == words.end()) words.push_back(option);
  }
}

void collect(CLI::App& command, const std::string& path, const std::vector<std::string>& rootOptions,
             std::vector<Level>& levels) {
  Level level{path, optionWords(command)};
  addRootOptions(level.words, rootOptions);
  const auto subcommands = command.get_subcommands([](CLI::App*) { return true; });
  for (CLI::App* sub : subcommands) level.words.push_back(sub->get_name());
  levels.push_back(level);
  for (CLI::App* sub : subcommands)
    collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), rootOptions, levels);
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

std::string bashCompletion(CLI::App& app, const std::map<std::string, std::string>& valueChoices) {
  std::vector<Level> levels;
  collect(app, "", optionWords(app), levels);
  std::string commandPaths, wordsByPath, choices;
  for (const auto& level : levels) {
    if (!level.path.empty())
      commandPaths += std::string(commandPaths.empty() ? "" : "|") + "\"" + level.path + "\"";
    wordsByPath += "    \"" + level.path + "\") words=\"" + joined(level.words) + "\" ;;\n";
  }
  for (const auto& [option, values] : valueChoices) {
    choices += "    " + option + ") COMPREPLY=($(compgen -W \"" + values + "\" -- \"$cur\")); return ;;\n";
  }
  return "# bash completion for zarnctl; written by `zarnctl completion bash`\n"
         "_zarnctl() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=\"\" word words i\n"
         "  case \"$prev\" in\n" +
         choices +
         "  esac\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    word=${COMP_WORDS[i]}\n"
         "    case \"${path:+$path }$word\" in\n"
         "      " +
         commandPaths +
         ") path=\"${path:+$path }$word\" ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$path\" in\n" +
         wordsByPath +
         "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -F _zarnctl zarnctl\n";
}

void addCompletionCommand(Commands& commands) {
  auto shell = std::make_shared<std::string>();
  auto* completion = commands.app.add_subcommand("completion", "Print a shell completion script");
  completion->add_option("shell", *shell, "The shell")->required()->check(CLI::IsMember({"bash"}));
  commands.on(completion, [&app = commands.app, shell] {  // the action keeps the argument alive
    std::cout << bashCompletion(app, {{"-o|--output", "table json"}});
    return Status{};
  });
}

}  // namespace zarn::ctl
