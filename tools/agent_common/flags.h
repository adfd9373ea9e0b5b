#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace zarn::agent {

// One flag a program accepts, with the value it takes when not given.
struct FlagSpec {
  std::string name;  // without the leading "--"
  std::string defaultValue;
  std::string help;
};

// Command-line flags written --name=value or --name value. Only declared flags are accepted, so
// a mistyped one is refused instead of silently leaving its default in place.
class Flags {
 public:
  static Result<Flags> parse(const std::vector<std::string>& args, std::vector<FlagSpec> specs);

  bool helpRequested() const { return help_; }
  std::string usage(std::string_view program) const;

  const std::string& text(std::string_view name) const;
  // A whole number from `min` to `max`, or "flag --name: ..." naming what is wrong.
  Result<int64_t> integer(std::string_view name, int64_t min, int64_t max = INT64_MAX) const;
  Result<std::chrono::milliseconds> millis(std::string_view name, int64_t min = 1) const;

 private:
  Status set(std::string_view name, std::string value);

  std::vector<FlagSpec> specs_;
  std::map<std::string, std::string, std::less<>> values_;
  bool help_ = false;
};

}  // namespace zarn::agent
