#pragma once

#include <memory>
#include <string>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/db.h"

struct dqlite_node;

namespace zarn::store::dqlite {

// The database every table lives in. "quarn" is the name the system gives its store, not the
// program's own, and it stays: a node keeps the tables under it, so another name would start
// from an empty database. The pools' volume groups are named after it ("quarn-" and the pool's
// name: kVgPrefix in service/storage_pool_service.cpp).
inline constexpr const char* kDatabaseName = "quarn";

// What a node needs to start; the process fills it from its configuration.
struct NodeOptions {
  std::string DataDir;  // the node's state and its persisted address; made when missing
};

// The running node and the handle to its database. Either may be absent; Close copes.
class Bootstrap {
 public:
  Bootstrap() = default;
  Bootstrap(dqlite_node* app, std::shared_ptr<DB> db) : app_(app), db_(std::move(db)) {}
  Bootstrap(Bootstrap&& other) noexcept;
  Bootstrap& operator=(Bootstrap&& other) noexcept;
  ~Bootstrap();

  const std::shared_ptr<DB>& db() const { return db_; }

  // Closes the handle, hands the node's roles to other members when there are any, and stops
  // the node. Returns the result of stopping the node.
  Status Close(const Context& ctx);

 private:
  dqlite_node* app_ = nullptr;
  std::shared_ptr<DB> db_;
};

// Prepares the data directory, starts the node on its persisted loopback address, waits until
// it serves and opens the database with foreign keys on.
Result<Bootstrap> Start(const Context& ctx, const NodeOptions& options);

// The node's address, chosen once on loopback and kept in <dataDir>/raft-addr: the node records
// its address in its state and refuses to start later on another one.
Result<std::string> ResolveRaftAddr(const std::string& dataDir);

// A loopback address whose port was free a moment ago.
Result<std::string> pickFreeLoopbackAddr();
// Success when a TCP listener can be opened on `addr` (host:port).
Status verifyBindable(const std::string& addr);

// The lexically cleaned form of a directory name: no repeated separators, "." elements,
// resolvable ".." elements or trailing separator.
std::string cleanPath(const std::string& path);

}  // namespace zarn::store::dqlite
