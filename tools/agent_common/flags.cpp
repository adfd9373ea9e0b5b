#include "tools/agent_common/flags.h"

#include <charconv>

namespace zarn::agent {

Result<Flags> Flags::parse(const std::vector<std::string>& args, std::vector<FlagSpec> specs) {
  Flags flags;
  flags.specs_ = std::move(specs);
  for (const auto& spec : flags.specs_) flags.values_[spec.name] = spec.defaultValue;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      flags.help_ = true;
      continue;
    }
    if (!arg.starts_with("--")) return fail("unexpected argument " + std::string(arg));
    arg.remove_prefix(2);
    const auto eq = arg.find('=');
    Status st;
    if (eq != std::string_view::npos) {
      st = flags.set(arg.substr(0, eq), std::string(arg.substr(eq + 1)));
    } else if (i + 1 < args.size()) {
      st = flags.set(arg, args[++i]);
    } else {
      st = fail("flag --" + std::string(arg) + " needs a value");
    }
    if (!st) return fail(st.error());
  }
  return flags;
}

Status Flags::set(std::string_view name, std::string value) {
  auto it = values_.find(name);
  if (it == values_.end()) return fail("unknown flag --" + std::string(name));
  it->second = std::move(value);
  return {};
}

std::string Flags::usage(std::string_view program) const {
  std::string out = "usage: " + std::string(program) + " [flags]\n";
  for (const auto& spec : specs_) {
    out += "  --" + spec.name + "  " + spec.help;
    if (!spec.defaultValue.empty()) out += " (default " + spec.defaultValue + ")";
    out += '\n';
  }
  return out;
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

}  // namespace zarn::agent
