#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/store/dqlite/db.h"
#include "internal/store/dqlite/node.h"

namespace zarn::testsupport {

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The repository's root (for migrations/ and the built binaries), as the build registers it.
std::string sourceDir();
std::string binaryDir();

// A loopback TCP port nothing listens on, for a server a test starts.
uint16_t freeLoopbackPort();

// One real node per test executable, started on a temporary directory with the repository's
// migrations applied. resetTables() empties every table for the next test.
class TestNode {
 public:
  static TestNode& instance();
  const std::shared_ptr<store::dqlite::DB>& db() const { return bootstrap_.db(); }
  void resetTables();

 private:
  TestNode();
  TempDir dir_;
  store::dqlite::Bootstrap bootstrap_;
};

// The tasks not finished yet, as "resource:resource id", oldest first.
std::vector<std::string> unfinishedTasks(store::dqlite::DB& db);

}  // namespace zarn::testsupport
