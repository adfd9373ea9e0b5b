/*
 * Wraps a descriptor in FileDescriptor so that each exit closes it, and builds two helpers on it.
 * readFile reads in 8 KiB pieces until end of file. writeFileAtomically writes a temporary, syncs
 * it, and closes it so that a late error still shows. It then renames the temporary over the
 * target and syncs the directory so that the rename itself lasts. Each error names its step and
 * path.
 */
#include "internal/core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace zarn {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // Closes what this held before taking the other's descriptor; the self check keeps it from
    // closing the one it is about to take.
    close();
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 before close returns, so a failed close is never tried again by the destructor.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Result<std::string> readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::string message = "open " + path + ": " + errnoText(errno);
    // Only ENOENT is marked NotFound; every other open failure stays a plain error.
    if (errno == ENOENT) return fail(Error(std::move(message), ErrorKind::NotFound));
    return fail(std::move(message));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read " + path + ": " + errnoText(errno));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

namespace {

Status writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoText(errno));
    // write may take only part of the text; the loop writes the rest in the next pass.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status syncDirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent path, which means the current directory.
  FileDescriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return fail("sync directory of " + path + ": " + errnoText(errno));
  return {};
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view text) {
  const std::string temp = path + ".tmp";
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail("open " + temp + ": " + errnoText(errno));
  if (auto st = writeAll(fd.get(), text); !st) return fail("write " + temp + ": " + st.error().message());
  if (::fsync(fd.get()) != 0) return fail("sync " + temp + ": " + errnoText(errno));
  if (const int err = fd.close(); err != 0) return fail("close " + temp + ": " + errnoText(err));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename " + temp + ": " + errnoText(errno));
  return syncDirectoryOf(path);
}

}  // namespace zarn
