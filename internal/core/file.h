#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/core/error.h"

namespace zarn {

// An open file descriptor, closed when the object goes, so that no early return leaks it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes it now: 0, or the errno of a failed close.
  int close();

 private:
  int fd_;
};

// The whole file. Fails as "open <path>: <reason>" (of kind NotFound when there is no such file)
// or "read <path>: <reason>".
Result<std::string> readFile(const std::string& path);

// Replaces the file with `text` so that a crash at any moment leaves either the old contents or
// the new, never a mix: written to "<path>.tmp", synced, renamed over `path`, and the directory
// synced. Fails as "<step> <path>: <reason>".
Status writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace zarn
