#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>

#include "cmd/zarn/process_test_fixture.h"
#include "internal/testsupport/connection_crowd.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testsupport::ConnectionCrowd;
using testsupport::eventually;
using testsupport::openFiles;

constexpr std::size_t kIdle = 2000;
constexpr std::size_t kTrickling = 200;

// One round of what bench/connection_pressure runs at length: the binary, started under the
// soft limit of open files a fresh login has, meets 2,000 connections that send nothing and 200
// that send their header a byte at a time. Another client is still served while they are all
// connected, the header deadline then closes every one of them, and the process holds as many
// descriptors as before.
TEST_F(ProcessTest, IdleAndTricklingConnectionsDoNotKeepOtherClientsWaiting) {
  if (testsupport::raiseOpenFileLimit() < kIdle + kTrickling + 100) {
    GTEST_SKIP() << "the hard limit of open files is too low for the crowd";
  }
  const uint16_t port = freePort();
  writeConfig(validConfig(port));
  auto zarn = start("ulimit -Sn 1024");
  ASSERT_TRUE(zarn->waitFor("msg=\"zarn ready\"")) << zarn->output();
  ASSERT_TRUE(testsupport::waitListening(port, 10s));
  const std::string health = testsupport::httpRequest("GET", "/healthz");
  const std::string me = testsupport::httpRequest("GET", "/api/v1/auth/me");  // 401, on the worker pool
  ASSERT_TRUE(testsupport::timeToServe(port, health) && testsupport::timeToServe(port, me));
  const long idleFiles = testsupport::settledOpenFiles(zarn->pid());

  ConnectionCrowd idle(port, kIdle);
  ConnectionCrowd trickling(port, kTrickling);
  ASSERT_EQ(idle.connected() + trickling.connected(), kIdle + kTrickling);
  // Every one accepted: past the soft limit it was started under.
  ASSERT_TRUE(eventually(
      [&] {
        trickling.trickle();
        return openFiles(zarn->pid()) >= idleFiles + long(kIdle + kTrickling);
      },
      30s))
      << "zarn holds " << openFiles(zarn->pid()) << " descriptors, " << idleFiles << " when idle\n"
      << zarn->output();

  const auto served = testsupport::timeToServe(port, health);
  const auto servedByWorker = testsupport::timeToServe(port, me);
  EXPECT_TRUE(served && servedByWorker);
  EXPECT_EQ(idle.closedByServer() + trickling.closedByServer(), 0u)
      << "served only once the crowd was cut off";
  if (served && servedByWorker) {
    std::cout << "served under pressure in " << served->count() << " us and " << servedByWorker->count()
              << " us\n";
  }

  EXPECT_TRUE(eventually(
      [&] {
        trickling.trickle();
        return idle.closedByServer() == kIdle && trickling.closedByServer() == kTrickling;
      },
      40s))
      << "closed " << idle.closedByServer() << " idle and " << trickling.closedByServer() << " trickling";
  EXPECT_TRUE(eventually([&] { return openFiles(zarn->pid()) <= idleFiles; }, 20s))
      << "zarn holds " << openFiles(zarn->pid()) << " descriptors, " << idleFiles << " when idle";
  zarn->signal(SIGTERM);
  EXPECT_EQ(zarn->wait(), 0) << zarn->output();
}

}  // namespace
}  // namespace zarn
