#include "tools/agent_common/flags.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

namespace zarn::agent_common {

namespace {

// CLI11 reads "--name=" as a flag without its value; it is the empty value, as "--name ''" is.
std::vector<std::string> emptyValuesApart(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') && arg.find('=') == arg.size() - 1) {
      out.push_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

// What the first argument that no flag takes says: a flag we do not know, or a stray word.
Error refusedExtra(const std::string& arg) {
  if (!arg.starts_with("--")) return Error("unexpected argument " + arg);
  return Error("unknown flag " + arg.substr(0, arg.find('=')));
}

// A flag can lack its value only at the end: CLI11 gives any other flag the next argument.
Error missingValue(const std::vector<std::string>& args, const std::vector<FlagSpec>& specs) {
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    for (const auto& spec : specs) {
      if (*arg == "--" + spec.name) return Error("flag " + *arg + " needs a value");
    }
  }
  return Error("a flag needs a value");
}

}  // namespace

Result<Flags> Flags::parse(std::string_view program, const std::vector<std::string>& args,
                           const std::vector<FlagSpec>& specs) {
  Flags flags;
  CLI::App app("", std::string(program));
  app.set_help_flag();
  app.add_flag("-h,--help", flags.help_, "print this help and exit");
  app.allow_extras();
  for (const auto& spec : specs) {
    std::string& value = flags.values_[spec.name] = spec.defaultValue;
    app.add_option("--" + spec.name, value, spec.help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->default_str(spec.defaultValue)
        ->type_name("VALUE");
  }
  auto words = emptyValuesApart(args);
  std::reverse(words.begin(), words.end());  // CLI11 takes the arguments from the back
  try {
    app.parse(words);
  } catch (const CLI::ArgumentMismatch&) {
    return fail(missingValue(args, specs));
  } catch (const CLI::ParseError& err) {
    return fail(err.what());
  }
  if (auto extras = app.remaining(); !extras.empty()) return fail(refusedExtra(extras.front()));
  flags.usage_ = app.help();
  return flags;
}

const std::string& Flags::text(std::string_view name) const { return values_.find(name)->second; }

Result<int64_t> Flags::integer(std::string_view name, int64_t min, int64_t max) const {
  const std::string& value = text(name);
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec == std::errc() && end == value.data() + value.size() && number >= min && number <= max)
    return number;
  std::string want = "a whole number of at least " + std::to_string(min);
  if (max != INT64_MAX) want = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  return fail("flag --" + std::string(name) + ": want " + want + ", got \"" + value + "\"");
}

Result<std::chrono::milliseconds> Flags::millis(std::string_view name, int64_t min) const {
  auto number = integer(name, min);
  if (!number) return fail(number.error());
  return std::chrono::milliseconds(*number);
}

}  // namespace zarn::agent_common
