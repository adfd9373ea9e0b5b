#include "internal/store/dqlite/connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/core/host_port.h"

namespace zarn::store::dqlite {

namespace {

using namespace std::chrono_literals;

// A blocked read or write wakes up this often to notice a cancelled context.
constexpr auto kWakeInterval = 100ms;
// Statements prepared once per connection and kept until it closes. Statements are never
// finalized: the node crashes on some finalize orders, and the program's statements are few.
constexpr size_t kMaxPrepared = 256;

// Codes after which the connection is no use: the node lost or never had leadership, or
// forgot a statement id.
bool leavesConnectionBroken(uint64_t code) { return code == 10250 || code == 10506 || code == 12; }

// The node's refusal as an error carrying its result code; a violated constraint (SQLITE_CONSTRAINT
// and its extended codes) is a conflict, so a lost race reads like a sequential duplicate.
Error nodeFailure(const wire::Failure& failure) {
  constexpr uint64_t kConstraint = 19;
  Error err(failure.message, int64_t(failure.code));
  if ((failure.code & 0xff) == kConstraint) return Error::ofKind(ErrorKind::Conflict, err);
  return err;
}

// Only text without a ';' is certainly a single statement; the rest runs as a script.
bool preparable(std::string_view sql) {
  return sql.find(';') == std::string_view::npos &&
         sql.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

Result<int> connectTCP(const std::string& address) {
  auto hostPort = splitHostPort(address);
  if (!hostPort) return fail("dqlite: bad address \"" + address + "\"");
  const std::string port = std::to_string(hostPort->port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (int rc = getaddrinfo(hostPort->host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return fail("dial " + address + ": " + gai_strerror(rc));
  }
  int lastErr = 0, fd = -1;
  for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      lastErr = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  if (fd < 0) return fail("dial " + address + ": " + errnoText(lastErr));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval wake{0, std::chrono::duration_cast<std::chrono::microseconds>(kWakeInterval).count()};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wake, sizeof wake);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::dial(const Context& ctx, const std::string& address) {
  if (auto err = ctx.err()) return fail(*err);
  auto fd = connectTCP(address);
  if (!fd) return fail(fd.error());
  std::unique_ptr<Connection> conn(new Connection(*fd));
  uint64_t version = wire::kProtocolVersion;
  std::string_view handshake(reinterpret_cast<const char*>(&version), sizeof version);
  if (auto st = conn->writeAll(ctx, handshake); !st) return wrapped("dqlite handshake", st.error());
  return conn;
}

Connection::~Connection() { close(fd_); }

Error Connection::transportError(const Context& ctx, std::string_view what, int errnum) {
  broken_ = true;
  if (auto err = ctx.err()) return *err;
  return Error("dqlite " + std::string(what) + ": " + (errnum ? errnoText(errnum) : "connection closed"));
}

Status Connection::send(const Context& ctx) { return writeAll(ctx, out_.finish()); }

Status Connection::writeAll(const Context& ctx, std::string_view msg) {
  size_t sent = 0;
  while (sent < msg.size()) {
    if (ctx.done()) return fail(transportError(ctx, "write", 0));
    ssize_t n = ::send(fd_, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(transportError(ctx, "write", errno));
    sent += size_t(n);
  }
  return {};
}

// Makes at least `bytes` unread bytes available in the input buffer.
Status Connection::fill(const Context& ctx, size_t bytes) {
  if (inEnd_ - inStart_ >= bytes) return {};
  if (inStart_ > 0) {  // keep the unread bytes at the front
    std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
    inEnd_ -= inStart_;
    inStart_ = 0;
  }
  if (in_.size() < std::max<size_t>(bytes, 64 * 1024)) in_.resize(std::max<size_t>(bytes, 64 * 1024));
  while (inEnd_ < bytes) {
    if (ctx.done()) return fail(transportError(ctx, "read", 0));
    ssize_t n = ::recv(fd_, in_.data() + inEnd_, in_.size() - inEnd_, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return fail(transportError(ctx, "read", n < 0 ? errno : 0));
    inEnd_ += size_t(n);
  }
  return {};
}

// The node's socket holds back a message until all it sent before is acknowledged, and this
// side, having sent its request a moment ago, would delay that acknowledgement by some 40 ms.
// Linux returns to delaying once this side sends again, so every wait for more of an answer
// re-arms it.
void Connection::acknowledgeNow() {
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

Status Connection::receive(const Context& ctx, wire::Response expected) {
  if (auto st = fill(ctx, 8); !st) return st;
  uint32_t words;
  std::memcpy(&words, in_.data() + inStart_, 4);
  auto type = wire::Response(in_[inStart_ + 4]);
  size_t size = size_t(words) * 8;
  if (auto st = fill(ctx, 8 + size); !st) return st;
  body_ = in_.data() + inStart_ + 8;
  bodySize_ = size;
  inStart_ += 8 + size;

  if (type == expected) return {};
  if (type == wire::Response::Failure) {
    wire::Decoder d(body_, bodySize_);
    auto failure = wire::decodeFailure(d);
    if (!failure) return fail(transportError(ctx, "decode failure", 0));
    if (leavesConnectionBroken(failure->code)) broken_ = true;
    return fail(nodeFailure(*failure));
  }
  broken_ = true;
  return fail("dqlite: unexpected response type " + std::to_string(int(type)));
}

Result<wire::NodeInfo> Connection::leader(const Context& ctx) {
  out_.begin(wire::Request::Leader);
  out_.u64(0);
  if (auto st = send(ctx); !st) return fail(st.error());
  if (auto st = receive(ctx, wire::Response::Node); !st) return fail(st.error());
  wire::Decoder d(body_, bodySize_);
  auto id = d.u64();
  auto address = id ? d.text() : Result<std::string_view>(fail(id.error()));
  if (!address) return fail(address.error());
  return wire::NodeInfo{*id, std::string(*address), 0};
}

Status Connection::open(const Context& ctx, std::string_view database) {
  out_.begin(wire::Request::Open);
  out_.text(database);
  out_.u64(0);
  out_.text("volatile");
  if (auto st = send(ctx); !st) return st;
  return receive(ctx, wire::Response::Db);
}

Result<uint32_t> Connection::prepare(const Context& ctx, std::string_view sql) {
  out_.begin(wire::Request::Prepare);
  out_.u64(0);
  out_.text(sql);
  if (auto st = send(ctx); !st) return fail(st.error());
  if (auto st = receive(ctx, wire::Response::Stmt); !st) return fail(st.error());
  wire::Decoder d(body_, bodySize_);
  auto db = d.u32();
  auto id = db ? d.u32() : db;
  if (!id) return fail(transportError(ctx, "decode statement", 0));
  prepared_.emplace(std::string(sql), *id);
  return *id;
}

Result<ExecResult> Connection::exec(const Context& ctx, std::string_view sql, const Params& params) {
  if (auto st = sendStatement(ctx, sql, params, wire::Request::Exec, wire::Request::ExecSQL); !st) {
    return fail(st.error());
  }
  return readResult(ctx);
}

// Sends the statement by the id it was prepared under, preparing it first when it is new, or as
// text when it may hold several statements or the connection has prepared its fill.
Status Connection::sendStatement(const Context& ctx, std::string_view sql, const Params& params,
                                 wire::Request byId, wire::Request byText) {
  auto known = prepared_.find(sql);
  if (known != prepared_.end() || (preparable(sql) && prepared_.size() < kMaxPrepared)) {
    auto id = known != prepared_.end() ? Result<uint32_t>(known->second) : prepare(ctx, sql);
    if (!id) return fail(id.error());
    out_.begin(byId);
    out_.u32pair(0, *id);
  } else {
    out_.begin(byText);
    out_.u64(0);
    out_.text(sql);
  }
  if (auto st = out_.params(params); !st) return st;
  return send(ctx);
}

Result<ExecResult> Connection::readResult(const Context& ctx) {
  if (auto st = receive(ctx, wire::Response::Result); !st) return fail(st.error());
  wire::Decoder d(body_, bodySize_);
  auto lastId = d.u64();
  auto affected = lastId ? d.u64() : lastId;
  if (!affected) return fail(transportError(ctx, "decode result", 0));
  return ExecResult{int64_t(*lastId), int64_t(*affected)};
}

Result<Rows> Connection::query(const Context& ctx, std::string_view sql, const Params& params) {
  if (auto st = sendStatement(ctx, sql, params, wire::Request::Query, wire::Request::QuerySQL); !st) {
    return fail(st.error());
  }
  return readRows(ctx);
}

// A result arrives in one or more parts, pushed back to back; all of them are read so the
// connection is ready for its next request. A part that announces another is acknowledged before
// it is decoded, so the next one is on its way meanwhile.
Result<Rows> Connection::readRows(const Context& ctx) {
  Rows rows;
  for (bool more = true; more;) {
    if (auto st = receive(ctx, wire::Response::Rows); !st) return fail(st.error());
    ++rows.parts;
    if (wire::announcesMoreRows(body_, bodySize_)) acknowledgeNow();
    wire::Decoder d(body_, bodySize_);
    if (auto st = wire::decodeRows(d, rows, more); !st) return fail(transportError(ctx, "decode rows", 0));
  }
  return rows;
}

Result<std::vector<wire::NodeInfo>> Connection::cluster(const Context& ctx) {
  out_.begin(wire::Request::Cluster);
  out_.u64(1);
  if (auto st = send(ctx); !st) return fail(st.error());
  if (auto st = receive(ctx, wire::Response::Nodes); !st) return fail(st.error());
  wire::Decoder d(body_, bodySize_);
  auto n = d.u64();
  if (!n) return fail(transportError(ctx, "decode cluster", 0));
  std::vector<wire::NodeInfo> nodes;
  for (uint64_t i = 0; i < *n; ++i) {
    auto id = d.u64();
    auto address = id ? d.text() : Result<std::string_view>(fail(id.error()));
    auto role = address ? d.u64() : Result<uint64_t>(fail(address.error()));
    if (!role) return fail(transportError(ctx, "decode cluster", 0));
    nodes.push_back({*id, std::string(*address), *role});
  }
  return nodes;
}

Status Connection::transfer(const Context& ctx, uint64_t id) {
  out_.begin(wire::Request::Transfer);
  out_.u64(id);
  if (auto st = send(ctx); !st) return st;
  return receive(ctx, wire::Response::Empty);
}

}  // namespace zarn::store::dqlite
