#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/testsupport/http_client.h"
#include "internal/testsupport/process.h"
#include "internal/testsupport/test_node.h"

namespace zarn {

// The real binary in a directory of its own, started on a configuration a test writes.
class ProcessTest : public ::testing::Test {
 protected:
  // A console's files of its own, so that zarn has them unless a test says otherwise.
  ProcessTest() {
    std::filesystem::create_directories(consolePath + "/assets");
    std::ofstream(consolePath + "/index.html") << "<!doctype html><title>zarn</title>";
  }
  void writeConfig(const std::string& text) { std::ofstream(dir.path() + "/config.yaml") << text; }
  std::string validConfig(uint16_t port = 0) {
    if (port == 0) port = freePort();
    return "dqlite:\n  dataDir: data\nserver:\n  address: 127.0.0.1\n  port: " + std::to_string(port) +
           "\nworker:\n  pollIntervalMs: 200\n  staleTaskSeconds: 30\n";
  }
  static uint16_t freePort() { return testsupport::freeLoopbackPort(); }
  // The binary in `dir`; with `shellFirst`, a shell runs that command line first and then
  // becomes zarn ("ulimit -Sn 1024" starts it under that limit).
  std::unique_ptr<testsupport::Process> start(const std::string& shellFirst = "") {
    const std::string zarn = testsupport::binaryDir() + "/cmd/zarn/zarn";
    const std::map<std::string, std::string> env{
        {"ZARN_MIGRATIONS_PATH", testsupport::sourceDir() + "/migrations"}, {"ZARN_UI_PATH", consolePath}};
    if (shellFirst.empty()) return std::make_unique<testsupport::Process>(zarn, dir.path(), env);
    return std::make_unique<testsupport::Process>(
        "/bin/sh", dir.path(), env, std::vector<std::string>{"-c", shellFirst + " && exec \"$0\"", zarn});
  }
  // Starts zarn on `port` with the valid configuration plus `extra`, and waits until it serves.
  std::unique_ptr<testsupport::Process> startServing(uint16_t port, const std::string& extra) {
    writeConfig(validConfig(port) + extra);
    auto zarn = start();
    EXPECT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
    EXPECT_TRUE(testsupport::waitListening(port, std::chrono::seconds(10)));
    return zarn;
  }
  std::string raftAddr() {
    std::ifstream in(dir.path() + "/data/raft-addr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::TempDir dir;
  std::string consolePath = dir.path() + "/ui";
};

}  // namespace zarn
