#include "internal/store/dqlite/node.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/core/file.h"
#include "internal/core/host_port.h"
#include "internal/core/strings.h"
#include "internal/store/dqlite/connection.h"

// The library's header declares no C linkage of its own.
extern "C" {
#include <dqlite.h>
}

#include <csignal>
#include <filesystem>
#include <sstream>

namespace zarn::store::dqlite {

namespace {

using namespace std::chrono_literals;

// Every start uses the same id: on an empty data directory the node founds a one-member
// cluster with it, later starts resume that cluster.
constexpr dqlite_node_id kNodeId = 1;

// The raft log stays in memory until a snapshot lets it go, and an entry holds every page its
// commit wrote: with writers folded into one commit, an entry of a busy minute holds many
// creations. The node keeps `kSnapshotTrailing` entries after each snapshot for members that
// fall behind; alone, it needs none of them, and dqlite's own 8,192 held a gigabyte after 25,000
// creations. A snapshot copies the whole database, so `kSnapshotThreshold` stays at dqlite's
// 1,024 entries: taking them oftener costs more as the database grows.
constexpr unsigned kSnapshotThreshold = 1024;
constexpr unsigned kSnapshotTrailing = 1024;
constexpr int kOpenAttempts = 60;

// A listening socket on host:port, or the error of the attempt (written like "listen tcp
// 127.0.0.1:9000: bind: Address already in use").
Result<int> listenOn(const std::string& addr) {
  auto hostPort = splitHostPort(addr);
  if (!hostPort) return fail("listen tcp " + addr + ": " + hostPort.error().message());
  const std::string& host = hostPort->host;
  const std::string port = std::to_string(hostPort->port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return fail("listen tcp " + addr + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  int fd = socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol);
  if (fd < 0) return fail("listen tcp " + addr + ": socket: " + errnoText(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, list->ai_addr, list->ai_addrlen) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen tcp " + addr + ": bind: " + errnoText(err));
  }
  if (listen(fd, 16) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen tcp " + addr + ": listen: " + errnoText(err));
  }
  return fd;
}

Status makeDirectories(const std::string& dir) {
  std::string partial;
  std::istringstream parts(dir);
  if (dir.starts_with('/')) partial.push_back('/');
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    partial += (partial.empty() || partial.back() == '/') ? part : "/" + part;
    if (mkdir(partial.c_str(), 0750) != 0 && errno != EEXIST) {
      return fail("mkdir " + partial + ": " + errnoText(errno));
    }
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return fail("mkdir " + dir + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("mkdir " + dir + ": not a directory");
  return {};
}

Status writeAddressFile(const std::string& path, const std::string& addr) {
  FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail("open " + path + ": " + errnoText(errno));
  std::string text = addr + "\n";
  ssize_t n = write(fd.get(), text.data(), text.size());
  if (n != ssize_t(text.size())) return fail(n < 0 ? errnoText(errno) : std::string("short write"));
  return {};
}

// Waits until the node answers on its address; only the context bounds the wait.
Status waitReady(const Context& ctx, const std::string& addr) {
  for (;;) {
    auto conn = Connection::dial(ctx, addr);
    if (conn && (*conn)->leader(ctx)) return {};
    if (auto err = ctx.sleepFor(10ms)) return fail(*err);
  }
}

// Opens the database handle, repeating the probe while the node knows no leader yet.
Result<std::shared_ptr<DB>> openDatabase(const Context& ctx, const std::string& addr) {
  auto db = DB::create(addr, kDatabaseName);
  for (int attempt = 1;; ++attempt) {
    auto st = db->probe(ctx);
    if (st) return db;
    if (!is(st.error(), ErrNoLeader) || attempt == kOpenAttempts) return fail(st.error());
    if (auto err = ctx.sleepFor(1s)) return fail(*err);
  }
}

void destroyNode(dqlite_node* node) {
  dqlite_node_stop(node);
  dqlite_node_destroy(node);
}

// Hands leadership to another voter before this node stops. A node alone in its cluster has
// nobody to hand over to and does nothing.
void handOver(const Context& ctx, const std::string& addr) {
  auto conn = Connection::dial(ctx, addr);
  if (!conn) return;
  auto nodes = (*conn)->cluster(ctx);
  if (!nodes) return;
  for (const auto& n : *nodes) {
    if (n.id != kNodeId && n.role == 0) {
      // A refused hand-over leaves the election to the others once this node is gone.
      (void)(*conn)->transfer(ctx, n.id);
      return;
    }
  }
}

}  // namespace

std::string cleanPath(const std::string& path) {
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

Result<std::string> pickFreeLoopbackAddr() {
  auto fd = listenOn("127.0.0.1:0");
  if (!fd) return fail(fd.error());
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = getsockname(*fd, reinterpret_cast<sockaddr*>(&sa), &len);
  int err = errno;
  ::close(*fd);
  if (rc != 0) return fail("getsockname: " + errnoText(err));
  return "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

Status verifyBindable(const std::string& addr) {
  auto fd = listenOn(addr);
  if (!fd) return fail(fd.error());
  if (::close(*fd) != 0) return fail("close: " + errnoText(errno));
  return {};
}

Result<std::string> ResolveRaftAddr(const std::string& dataDir) {
  if (auto st = makeDirectories(dataDir); !st) return wrapped("mkdir data dir", st.error());
  const std::string path = (std::filesystem::path(dataDir) / "raft-addr").string();

  auto text = readFile(path);
  if (!text && is(text.error(), ErrorKind::NotFound)) {
    auto addr = pickFreeLoopbackAddr();
    if (!addr) return wrapped("pick free port", addr.error());
    if (auto st = writeAddressFile(path, *addr); !st) return wrapped("write " + path, st.error());
    return *addr;
  }
  if (!text) return fail(text.error());
  std::string addr(trimSpace(*text));
  if (addr.empty()) return fail(path + " is empty");
  if (auto st = verifyBindable(addr); !st) {
    return fail("persisted raft-addr " + addr + " not bindable: " + st.error().message() +
                " (free the port or reset dqlite state)");
  }
  return addr;
}

Result<Bootstrap> Start(const Context& ctx, const NodeOptions& options) {
  if (options.DataDir.empty()) return fail("dqlite: DataDir is required");
  // The node lives in this process: a peer that closes its socket mid-answer must not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string dataDir = cleanPath(options.DataDir);

  auto addr = ResolveRaftAddr(dataDir);
  if (!addr) return wrapped("resolve raft addr", addr.error());

  dqlite_node* node = nullptr;
  int rc = dqlite_node_create(kNodeId, addr->c_str(), dataDir.c_str(), &node);
  if (rc == 0) rc = dqlite_node_set_bind_address(node, addr->c_str());
  if (rc == 0) rc = dqlite_node_set_snapshot_params(node, kSnapshotThreshold, kSnapshotTrailing);
  if (rc == 0) rc = dqlite_node_start(node);
  if (rc != 0) {
    std::string msg = node ? dqlite_node_errmsg(node) : "out of memory";
    if (node) dqlite_node_destroy(node);
    return fail("create dqlite node: " + (msg.empty() ? "error " + std::to_string(rc) : msg));
  }
  if (auto st = waitReady(ctx, *addr); !st) {
    destroyNode(node);
    return wrapped("wait for dqlite node", st.error());
  }
  auto db = openDatabase(ctx, *addr);
  if (!db) {
    destroyNode(node);
    return wrapped("open database", db.error());
  }
  if (auto r = (*db)->exec(ctx, "PRAGMA foreign_keys = ON"); !r) {
    (*db)->close();
    destroyNode(node);
    return wrapped("enable foreign keys", r.error());
  }
  return Bootstrap(node, std::move(*db));
}

Bootstrap::Bootstrap(Bootstrap&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)), db_(std::move(other.db_)) {}

Bootstrap& Bootstrap::operator=(Bootstrap&& other) noexcept {
  std::swap(app_, other.app_);
  std::swap(db_, other.db_);
  return *this;
}

Bootstrap::~Bootstrap() {
  if (app_) destroyNode(app_);
}

Status Bootstrap::Close(const Context& ctx) {
  std::string addr = db_ ? db_->address() : "";
  if (db_) db_->close();
  if (!app_) return {};
  if (!addr.empty()) handOver(ctx, addr);
  dqlite_node* node = std::exchange(app_, nullptr);
  int rc = dqlite_node_stop(node);
  std::string msg = rc != 0 ? dqlite_node_errmsg(node) : "";
  dqlite_node_destroy(node);
  if (rc != 0) return fail("stop dqlite node: " + (msg.empty() ? "error " + std::to_string(rc) : msg));
  return {};
}

}  // namespace zarn::store::dqlite
