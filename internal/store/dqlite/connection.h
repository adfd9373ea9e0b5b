#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/value.h"
#include "internal/store/dqlite/wire.h"

namespace zarn::store::dqlite {

// One socket to the node after the protocol handshake. Not thread-safe: the pool hands each
// connection to one caller at a time. Any transport failure or cancellation mid-exchange marks
// it broken, and the pool then drops it rather than reuse a socket in an unknown state.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> dial(const Context& ctx, const std::string& address);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<wire::NodeInfo> leader(const Context& ctx);
  Status open(const Context& ctx, std::string_view database);
  Result<ExecResult> exec(const Context& ctx, std::string_view sql, const Params& params);
  Result<Rows> query(const Context& ctx, std::string_view sql, const Params& params);
  Result<std::vector<wire::NodeInfo>> cluster(const Context& ctx);
  Status transfer(const Context& ctx, uint64_t id);

  bool broken() const { return broken_; }

 private:
  explicit Connection(int fd) : fd_(fd) {}

  Result<uint32_t> prepare(const Context& ctx, std::string_view sql);
  Status sendStatement(const Context& ctx, std::string_view sql, const Params& params, wire::Request byId,
                       wire::Request byText);
  Status send(const Context& ctx);
  Status writeAll(const Context& ctx, std::string_view bytes);
  // Reads the next message; a FAILURE answer becomes an error carrying the node's code.
  Status receive(const Context& ctx, wire::Response expected);
  Status fill(const Context& ctx, size_t bytes);
  void acknowledgeNow();
  Result<ExecResult> readResult(const Context& ctx);
  Result<Rows> readRows(const Context& ctx);
  Error transportError(const Context& ctx, std::string_view what, int errnum);

  int fd_;
  bool broken_ = false;
  wire::Encoder out_;
  std::vector<uint8_t> in_;
  size_t inStart_ = 0, inEnd_ = 0;
  const uint8_t* body_ = nullptr;  // the body of the last message received
  size_t bodySize_ = 0;
  // Statement ids by SQL text, looked up without copying the text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> prepared_;
};

}  // namespace zarn::store::dqlite
