/*
 * Handles the terminal for the tool. readSecret prompts on standard error and reads one line from
 * standard input, with echo turned off for the read by a scoped EchoOff; without a terminal it
 * only reads the line. ProgressLine redraws a single line on standard error, cut to the terminal
 * width. It clears that line on destruction if anything was shown.
 */
#include "tools/zarnctl/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "tools/zarnctl/table.h"

namespace zarn::zarnctl {
namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff {
 public:
  EchoOff() {
    // If the attributes cannot be read, active_ stays false and the destructor restores nothing.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

Result<std::string> readLine() {
  std::string line;
  // A last line without a newline is still returned; only reading nothing at all fails.
  if (!std::getline(std::cin, line) && line.empty()) return fail("no input on standard input");
  // Drops the carriage return of CRLF input so it is not part of the secret.
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Columns of the terminal on standard error, less the one a cursor at the end would wrap into.
std::size_t usableColumns() {
  constexpr std::size_t kUsual = 80;
  winsize size{};
  // Falls back to 79 when the width cannot be read or is under 2, so the result is never 0.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return kUsual - 1;
  return size.ws_col - 1u;
}

}  // namespace

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

Result<std::string> readSecret(std::string_view prompt) {
  if (!stdinIsTerminal()) return readLine();
  std::cerr << prompt << std::flush;
  Result<std::string> secret;
  {
    // The inner scope restores echo before the newline below is printed.
    EchoOff quiet;
    secret = readLine();
  }
  // The typed Enter was not echoed, so this ends the prompt line.
  std::cerr << "\n";
  return secret;
}

ProgressLine::ProgressLine() : enabled_(stderrIsTerminal()) {}

ProgressLine::~ProgressLine() {
  // Carriage return plus erase-line leaves the cursor at the start of an empty line.
  if (shown_) std::cerr << "\r\033[K" << std::flush;
}

void ProgressLine::show(std::string_view text) {
  if (!enabled_) return;
  // Each call erases the previous text first, so a shorter text leaves no tail of the longer one.
  std::cerr << "\r\033[K" << firstCharacters(text, usableColumns()) << std::flush;
  shown_ = true;
}

}  // namespace zarn::zarnctl
