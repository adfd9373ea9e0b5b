/*
 * A minimal blocking HTTP/1.1 client for tests on loopback. TestClient holds one socket and a
 * buffer of bytes read but not yet used. readResponse takes a head and a Content-Length body from
 * the buffer, filling it one read at a time, and leaves whatever follows for the next response or
 * for readSome. httpRequest builds the raw requests it sends, and waitRefused and waitListening
 * poll a port by connecting to it.
 */
#include "internal/testsupport/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

namespace zarn::testsupport {
namespace {

// A single deadline covers the whole of a readResponse, head and body together.
constexpr auto kReadLimit = std::chrono::seconds(20);

bool sameText(std::string_view a, std::string_view b) {
  // Header names are compared without regard to case.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

int connectLoopback(std::uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  // An absent header and one with an empty value both give an empty string.
  return {};
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) out.push_back(value);
  }
  return out;
}

std::string httpRequest(std::string_view method, std::string_view target,
                        const std::vector<std::string>& headerLines, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  for (const auto& line : headerLines) out += line + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// fd_ is -1 when the connection failed, and send on it then returns false.
TestClient::TestClient(std::uint16_t port, int receiveBuffer) : fd_(connectLoopback(port, receiveBuffer)) {}

TestClient::~TestClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, so the loop goes on with the rest; MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

bool TestClient::fill(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{fd_, POLLIN, 0};
  // Returns false when the deadline has passed, nothing came before it, or the peer closed; a true
  // return has appended at least one byte.
  if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffered_.append(chunk, std::size_t(n));
  return true;
}

std::optional<HttpResponse> TestClient::readResponse(bool toHeadRequest) {
  const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  std::size_t headEnd;
  while ((headEnd = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpResponse res;
  std::string_view head(buffered_.data(), headEnd);
  std::size_t lineEnd = head.find("\r\n");
  // The status code is the three characters after "HTTP/1.1 ": "HTTP/1.1 204 No Content" gives
  // 204.
  res.status = std::stoi(std::string(head.substr(9, 3)));
  // The first line is the status line, and each turn steps past the line before. The last field
  // has no CRLF after it within the head, so it runs to the head's end.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    res.headers.emplace_back(line.substr(0, colon), value);
  }
  buffered_.erase(0, headEnd + 4);
  const std::string length = res.header("Content-Length");
  // Without Content-Length the body is taken as empty; an answer to HEAD states a length but sends
  // no body.
  const std::size_t size = toHeadRequest || length.empty() ? 0 : std::stoul(length);
  while (buffered_.size() < size) {
    if (!fill(deadline)) return std::nullopt;
  }
  res.body = buffered_.substr(0, size);
  buffered_.erase(0, size);
  return res;
}

std::optional<HttpResponse> TestClient::roundTrip(std::string_view request) {
  if (!send(request)) return std::nullopt;
  return readResponse();
}

bool TestClient::waitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
    char chunk[16384];
    // Bytes that still arrive are discarded; only end of stream or an error counts as closed.
    if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
  }
}

std::optional<std::string> TestClient::readSome(std::chrono::milliseconds limit) {
  // Bytes left over from readResponse are handed out before the socket is read again.
  if (!buffered_.empty()) return std::exchange(buffered_, {});
  pollfd p{fd_, POLLIN, 0};
  // A timeout gives an empty string, while end of stream gives nothing.
  if (::poll(&p, 1, int(limit.count())) <= 0) return std::string();
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return std::nullopt;
  return std::string(chunk, std::size_t(n));
}

bool waitRefused(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connectLoopback(port);
    // Returns true at the first refused connect; each accepted connection is closed at once.
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::yield();
  }
  return false;
}

bool waitListening(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zarn::testsupport
