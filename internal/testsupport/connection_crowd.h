#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::testsupport {

// A process's open file descriptors (the entries of /proc/PID/fd) and resident memory in KiB
// (VmRSS); -1 when they cannot be read.
long openFiles(pid_t pid);
long residentKiB(pid_t pid);
// openFiles once it has held still for a moment: a connection just closed by a client may still
// be open at the server for a little while.
long settledOpenFiles(pid_t pid);

// Raises this process's soft limit of open files to its hard limit; returns the soft limit now
// in force.
std::size_t raiseOpenFileLimit();

// Connections to a port on loopback that a server must put up with: each sends nothing, or a
// request head that never ends, a byte at a time.
class ConnectionCrowd {
 public:
  ConnectionCrowd(std::uint16_t port, std::size_t count);
  ConnectionCrowd(const ConnectionCrowd&) = delete;
  ConnectionCrowd& operator=(const ConnectionCrowd&) = delete;
  ~ConnectionCrowd();

  // How many connected; the others failed to.
  std::size_t connected() const;
  // Sends the next byte of the endless head on every connection the server has not closed.
  void trickle();
  // How many the server has closed so far.
  std::size_t closedByServer();

 private:
  std::vector<int> fds_;
  std::vector<bool> closed_;
  std::size_t sent_ = 0;
};

// Sends `request` on a connection of its own; the time until its whole answer came, or nothing
// when no answer came.
std::optional<std::chrono::microseconds> timeToServe(std::uint16_t port, std::string_view request);

}  // namespace zarn::testsupport
