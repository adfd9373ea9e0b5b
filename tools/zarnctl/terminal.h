#pragma once

#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace zarn::zarnctl {

bool stdinIsTerminal();
bool stderrIsTerminal();

// A secret such as a password: typed on the terminal without echo after `prompt` (shown on
// standard error), or, when standard input is no terminal, its next line.
Result<std::string> readSecret(std::string_view prompt);

// A line that overwrites itself on a terminal, for progress; nothing at all elsewhere. It is cut
// to the terminal's width: a line that wrapped would not be overwritten whole.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(std::string_view text);

 private:
  bool enabled_;
  bool shown_ = false;
};

}  // namespace zarn::zarnctl
