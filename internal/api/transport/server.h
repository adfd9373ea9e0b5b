#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/api/router.h"
#include "internal/core/error.h"

namespace zarn::api::transport {

struct ServerOptions {
  // "host:port", used verbatim: an IPv6 literal carries its brackets, an empty host means every
  // interface, port 0 picks a free port (see Server::port).
  std::string address;
  // From the start of a request (or of the wait for the next one on a kept-alive connection)
  // until its header is complete.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
  // A body that receives nothing for bodyStallTimeout, or is not complete bodyTimeout after its
  // header, closes the connection. Handlers and answers have no time-out.
  std::chrono::milliseconds bodyStallTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);
  std::uint64_t bodyLimit = 8 * 1024 * 1024;  // larger bodies get 413
  std::uint32_t headerLimit = 1024 * 1024;    // larger headers get 431
  // What the bodies of all connections together may hold, each from its first byte until its
  // handler is done; a body that would need more gets 503.
  std::uint64_t bodyMemoryLimit = 64 * 1024 * 1024;
  // A streamed body (see api::BodyStream) may have this many bytes queued and unwritten; a
  // reader that lets more pile up is disconnected. A write that takes longer than
  // streamWriteTimeout disconnects it too.
  std::size_t streamUnsentLimit = 1024 * 1024;
  // The kernel's send buffer of a streamed connection, fixed (Linux doubles it): left to grow on
  // its own, it takes megabytes for a reader that never reads before the bound above is reached.
  int streamSendBuffer = 64 * 1024;
  std::chrono::milliseconds streamWriteTimeout = std::chrono::seconds(30);
  unsigned ioThreads = 2;
  unsigned maxWorkers = 64;  // threads for handlers that may block
  unsigned cpuWorkers = 0;   // threads for CPU-bound handlers; 0: one per CPU the process may use
};

// Returned by serve() once a shutdown has begun.
extern const Error ErrServerClosed;  // "http: Server closed"

// HTTP/1.1 server with keep-alive over one router. Sockets are served by a few I/O threads;
// handlers that may block run on a worker pool, so a slow handler never stalls other
// connections, and CPU-bound ones on a smaller pool of their own (see Blocking). Building one
// pins glibc's mmap threshold for the whole process, so that the memory of large request bodies
// goes back to the system once they are done.
class Server {
 public:
  Server(ServerOptions options, Router router);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Shut the server down before destroying it while serve() runs.
  ~Server();

  // Binds the listening socket; serve() does it when it has not been done.
  Status listen();
  // The bound port, once listening.
  std::uint16_t port() const;
  // The client connections open now.
  std::size_t openConnections() const;
  // Serves until shutdown() begins, then returns ErrServerClosed; returns the error when the
  // socket cannot be bound ("listen tcp 127.0.0.1:80: bind: Address already in use").
  Status serve();
  // Stops accepting, closes idle connections and streamed bodies (see api::BodyStream) and waits
  // up to `limit` for requests in progress to be answered. Whatever feeds the streams must stop
  // before the server is destroyed. When the limit passes, the remaining connections are closed, the contexts
  // of their requests cancelled, and ErrDeadlineExceeded is returned.
  Status shutdown(std::chrono::milliseconds limit);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::api::transport
