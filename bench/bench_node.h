#pragma once

// The database node inside a bench program: started on a fresh temporary directory with the
// given migrations applied, stopped and removed with the object. A failure to start ends the
// program.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/log/logger.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/migrate/runner.h"

namespace zarn::bench {

class BenchNode {
 public:
  BenchNode(const std::string& name, const std::string& migrations) : dir_("/tmp/zarn-" + name + "-XXXXXX") {
    if (mkdtemp(dir_.data()) == nullptr) stop("temporary directory", Error("mkdtemp failed"));
    auto ctx = Context::background();
    auto node = store::dqlite::Start(ctx, store::dqlite::NodeOptions{dir_ + "/data"});
    if (!node) stop("start node", node.error());
    node_ = std::move(*node);
    log::Logger quiet(-1);
    if (auto st = store::migrate::Runner(node_.db(), migrations, quiet).Up(ctx); !st)
      stop("migrate", st.error());
  }
  BenchNode(const BenchNode&) = delete;
  BenchNode& operator=(const BenchNode&) = delete;
  ~BenchNode() {
    (void)node_.Close(Context::background());
    std::filesystem::remove_all(dir_);
  }

  const std::string& address() const { return node_.db()->address(); }

 private:
  [[noreturn]] static void stop(const std::string& what, const Error& err) {
    std::cerr << what << ": " << err.message() << "\n";
    std::exit(1);
  }

  std::string dir_;
  store::dqlite::Bootstrap node_;
};

// The items of a flag's comma-separated list ("auth,create").
inline std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) out.push_back(part);
  return out;
}

}  // namespace zarn::bench
