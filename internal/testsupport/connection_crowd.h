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
// A process's threads; -1 when they cannot be read.
long threadCount(pid_t pid);
// The bytes this process has allocated and not freed yet, as its allocator counts them (under
// AddressSanitizer, its own count, which leaves out what waits in its quarantine).
std::size_t heapInUse();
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

// Clients of streamed answers (change streams): each connection sends `request` and then, when
// drained, reads what came; a crowd that is never drained, with a small receive buffer, is one
// of readers that never read.
class StreamCrowd {
 public:
  StreamCrowd(std::uint16_t port, std::size_t count, std::string_view request, int receiveBuffer = 0);
  StreamCrowd(const StreamCrowd&) = delete;
  StreamCrowd& operator=(const StreamCrowd&) = delete;
  ~StreamCrowd();

  std::size_t connected() const;
  // Reads whatever came on every connection the server has not closed, without waiting.
  void drain();
  // From now on, looks for `text` in what each connection reads.
  void watchFor(std::string text);
  // How many connections have read the watched text since watchFor.
  std::size_t sawWatched() const;
  // How many the server has closed so far (drains first).
  std::size_t closedByServer();

 private:
  struct Reader {
    int fd;
    bool closed = false;
    bool saw = false;
    std::string tail;  // the last bytes read, so that a text cut between two reads is found
  };

  void drain(Reader& reader);

  std::vector<Reader> readers_;
  std::string watched_;
};

// Sends `request` on a connection of its own; the time until its whole answer came, or nothing
// when no answer came.
std::optional<std::chrono::microseconds> timeToServe(std::uint16_t port, std::string_view request);

}  // namespace zarn::testsupport
