#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace zarn::agent_common {

// One flag a program accepts, with the value it takes when not given.
struct FlagSpec {
  std::string name;  // without the leading "--"
  std::string defaultValue;
  std::string help;
};

// Command-line flags written --name=value or --name value, read by CLI11; of a flag given twice
// the last value counts. Only declared flags are accepted, so a mistyped one is refused instead
// of silently leaving its default in place.
class Flags {
 public:
  // `args` without the program's name, which `program` gives for the usage.
  static Result<Flags> parse(std::string_view program, const std::vector<std::string>& args,
                             const std::vector<FlagSpec>& specs);

  // -h or --help was given.
  bool helpRequested() const { return help_; }
  // Every flag with its help and default.
  const std::string& usage() const { return usage_; }

  const std::string& text(std::string_view name) const;
  // A whole number from `min` to `max`, or "flag --name: ..." naming what is wrong.
  Result<int64_t> integer(std::string_view name, int64_t min, int64_t max = INT64_MAX) const;
  Result<std::chrono::milliseconds> millis(std::string_view name, int64_t min = 1) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
  bool help_ = false;
  std::string usage_;
};

}  // namespace zarn::agent_common
