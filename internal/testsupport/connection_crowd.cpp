/*
 * Probes for server tests: readings of a process's descriptors, memory and threads from /proc,
 * this process's heap as its allocator counts it, and crowds of loopback connections that tie up a
 * server. ConnectionCrowd keeps one closed flag per connected socket, set once a byte cannot be
 * sent or the server's end reads as closed. StreamCrowd sends a request on each socket, then on
 * every drain reads without waiting, searching the bytes for a watched text if one is set. Neither
 * blocks on a socket, so a test can interleave them with its own checks.
 */
#include "internal/testsupport/connection_crowd.h"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "internal/testsupport/http_client.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its header comes with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zarn::testsupport {
namespace {

// The head a trickling connection sends: a request line, then header fields without end.
constexpr std::string_view kHeadStart = "GET /healthz HTTP/1.1\r\nHost: crowd\r\n";
constexpr std::string_view kEndlessField = "X-Trickle: 1\r\n";

// Past the head, the index wraps around the field: the head is 36 bytes, so bytes 36 and 50 are
// both the field's 'X'.
char headByte(std::size_t i) {
  if (i < kHeadStart.size()) return kHeadStart[i];
  return kEndlessField[(i - kHeadStart.size()) % kEndlessField.size()];
}

}  // namespace

long openFiles(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  // A directory that cannot be read, such as that of a process that has exited, gives -1 rather
  // than a partial count.
  return ec ? -1 : n;
}

long settledOpenFiles(pid_t pid) {
  constexpr int kStillSamples = 10;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  long files = openFiles(pid);
  // Settled means ten samples in a row, 20 ms apart, gave the same count; after five seconds the
  // last sample is returned whether or not it settled.
  for (int still = 0; still < kStillSamples && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = openFiles(pid);
    still = now == files ? still + 1 : 0;
    files = now;
  }
  return files;
}

namespace {

// The number a line of /proc/PID/status starts with after `field` ("VmRSS:"); -1 when absent.
long statusNumber(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // std::stol skips the spaces after the field and stops at a unit such as " kB".
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

}  // namespace

long residentKiB(pid_t pid) { return statusNumber(pid, "VmRSS:"); }

long threadCount(pid_t pid) { return statusNumber(pid, "Threads:"); }

std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // The result of setrlimit is not checked; reading the limit again makes the return value the one
  // actually in force.
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

ConnectionCrowd::ConnectionCrowd(std::uint16_t port, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connectLoopback(port);
    if (fd >= 0) fds_.push_back(fd);
  }
  // Only connected sockets are kept, so closed_ lines up index by index with fds_.
  closed_.assign(fds_.size(), false);
}

ConnectionCrowd::~ConnectionCrowd() {
  for (int fd : fds_) ::close(fd);
}

std::size_t ConnectionCrowd::connected() const { return fds_.size(); }

void ConnectionCrowd::trickle() {
  // sent_ is shared, so every connection still open has received the same prefix of the head.
  const char byte = headByte(sent_++);
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    // A send that does not take the byte, whether the peer is gone or the buffer is full, marks
    // the connection closed, and it gets no more bytes.
    if (!closed_[i] && ::send(fds_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) closed_[i] = true;
  }
}

std::size_t ConnectionCrowd::closedByServer() {
  std::vector<pollfd> polled;
  for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
  ::poll(polled.data(), polled.size(), 0);
  std::size_t closed = 0;
  for (std::size_t i = 0; i < fds_.size(); ++i) {
    // Polling with a zero timeout only asks which sockets have an event. A recv of 0 or an error
    // means the server closed; any data read is discarded and the connection stays open.
    if (!closed_[i] && polled[i].revents != 0) {
      char sink[512];
      closed_[i] = ::recv(fds_[i], sink, sizeof sink, MSG_DONTWAIT) <= 0;
    }
    closed += closed_[i];
  }
  return closed;
}

StreamCrowd::StreamCrowd(std::uint16_t port, std::size_t count, std::string_view request, int receiveBuffer) {
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = connectLoopback(port, receiveBuffer);
    if (fd < 0) continue;
    // A connection that cannot take the whole request is closed and left out of the crowd.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      ::close(fd);
      continue;
    }
    readers_.push_back({.fd = fd});
  }
}

StreamCrowd::~StreamCrowd() {
  for (const auto& reader : readers_) ::close(reader.fd);
}

std::size_t StreamCrowd::connected() const { return readers_.size(); }

void StreamCrowd::drain(Reader& reader) {
  char buffer[16384];
  while (!reader.closed) {
    const ssize_t n = ::recv(reader.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      reader.closed = true;
      return;
    }
    // Bytes read after the text was seen, or with nothing watched, are discarded, so the socket
    // keeps being emptied.
    if (watched_.empty() || reader.saw) continue;
    reader.tail.append(buffer, std::size_t(n));
    reader.saw = reader.tail.find(watched_) != std::string::npos;
    // The tail keeps only as many bytes as the watched text has. With "ping" watched, a read
    // ending in "pi" followed by one starting with "ng" still matches.
    if (reader.tail.size() > watched_.size()) reader.tail.erase(0, reader.tail.size() - watched_.size());
  }
}

void StreamCrowd::drain() {
  for (auto& reader : readers_) drain(reader);
}

void StreamCrowd::watchFor(std::string text) {
  watched_ = std::move(text);
  for (auto& reader : readers_) {
    reader.saw = false;
    reader.tail.clear();
  }
}

std::size_t StreamCrowd::sawWatched() const {
  std::size_t saw = 0;
  for (const auto& reader : readers_) saw += reader.saw;
  return saw;
}

std::size_t StreamCrowd::closedByServer() {
  drain();
  std::size_t closed = 0;
  for (const auto& reader : readers_) closed += reader.closed;
  return closed;
}

std::optional<std::chrono::microseconds> timeToServe(std::uint16_t port, std::string_view request) {
  const auto began = std::chrono::steady_clock::now();
  TestClient client(port);
  if (!client.roundTrip(request)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

}  // namespace zarn::testsupport
