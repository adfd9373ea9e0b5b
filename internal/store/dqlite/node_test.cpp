/*
 * Tests for starting a node from a data directory. The first Start creates the directory, persists
 * a loopback raft address and opens a database, and a later Start on the same directory reuses
 * that address and data. ResolveRaftAddr is checked for reading the persisted address, refusing an
 * empty one, and refusing a port that is already held without touching the file. Start must fail
 * on an empty directory name and on a cancelled context. The helpers read and write whole files
 * and return a path's permission bits.
 */
#include "internal/store/dqlite/node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "internal/testsupport/test_node.h"

namespace zarn::store::dqlite {
namespace {

using testsupport::TempDir;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Masks off the file-type bits, so only the permission bits are compared against octal modes such
// as 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(NodeTest, FirstStartFoundsClusterAndSecondStartResumesIt) {
  TempDir tmp;
  const std::string dataDir = tmp.path() + "/nested/data";
  auto ctx = Context::background();
  std::string addr;
  {
    auto boot = Start(ctx, NodeOptions{dataDir});
    ASSERT_TRUE(boot) << boot.error().message();
    addr = readFile(dataDir + "/raft-addr");
    EXPECT_TRUE(std::regex_match(addr, std::regex(R"(127\.0\.0\.1:\d+\n)"))) << addr;
    EXPECT_EQ(modeOf(dataDir + "/raft-addr"), 0600u);
    // umask(umask(0)) reads the process mask without changing it: the inner call sets 0 and
    // returns the old mask, and the outer call restores it. The expected mode is 0750 with the
    // masked bits cleared, so mask 022 leaves 0750 and mask 077 gives 0700.
    EXPECT_EQ(modeOf(dataDir), 0750u & ~umask(umask(0)));
    ASSERT_TRUE(boot->db()->exec(ctx, "CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('still here')"));
    auto fk = boot->db()->queryRow(ctx, "PRAGMA foreign_keys");
    int64_t on = 0;
    ASSERT_TRUE(fk && fk->scan(on));
    EXPECT_EQ(on, 1);
    // Closed inside the block, so the second Start below reopens a directory the first node has
    // released.
    ASSERT_TRUE(boot->Close(ctx.withTimeout(std::chrono::seconds(5))));
  }
  // The same directory named with a trailing separator and a "." element is the same node.
  auto boot = Start(ctx, NodeOptions{"./" + std::filesystem::relative(dataDir).string() + "/"});
  ASSERT_TRUE(boot) << boot.error().message();
  EXPECT_EQ(readFile(dataDir + "/raft-addr"), addr) << "no new port is chosen";
  auto row = boot->db()->queryRow(ctx, "SELECT v FROM kept");
  std::string v;
  ASSERT_TRUE(row && row->scan(v));
  EXPECT_EQ(v, "still here");
  EXPECT_TRUE(boot->Close(ctx));
}

TEST(NodeTest, ResolveRaftAddrReadsThePersistedAddress) {
  TempDir tmp;
  auto free = pickFreeLoopbackAddr();
  ASSERT_TRUE(free);
  const std::string file = tmp.path() + "/raft-addr";

  // Spaces around the address are trimmed, so it comes back exactly as picked.
  writeFile(file, "  " + *free + "  ");
  auto spaced = ResolveRaftAddr(tmp.path());
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_EQ(*spaced, *free);

  // Whitespace-only content counts as empty, and the error names the file.
  writeFile(file, " \n\t ");
  auto empty = ResolveRaftAddr(tmp.path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), file + " is empty");
}

TEST(NodeTest, TakenPersistedPortFailsAndLeavesTheFile) {
  TempDir tmp;
  // The shared test node already listens on this address, so binding it here must fail.
  auto taken = testsupport::TestNode::instance().db()->address();  // a port the test node holds
  const std::string file = tmp.path() + "/raft-addr";
  writeFile(file, taken + "\n");
  auto r = ResolveRaftAddr(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("persisted raft-addr " + taken + " not bindable: listen tcp "))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with("(free the port or reset dqlite state)"));
  // The file is left as it was, trailing newline included, when the port cannot be bound.
  EXPECT_EQ(readFile(file), taken + "\n");

  // Start fails the same way, with the resolver's error wrapped under "resolve raft addr".
  auto start = Start(Context::background(), NodeOptions{tmp.path()});
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().message().starts_with("resolve raft addr: persisted raft-addr "));
}

TEST(NodeTest, StartFailures) {
  auto noDir = Start(Context::background(), NodeOptions{""});
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().message(), "dqlite: DataDir is required");

  TempDir tmp;
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancelled before Start, so waiting for the node fails at once with ErrCanceled.
  cancel();
  auto cancelled = Start(ctx, NodeOptions{tmp.path() + "/data"});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), ErrCanceled));
  EXPECT_EQ(cancelled.error().message(), "wait for dqlite node: context canceled");
}

TEST(NodeTest, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"data/", "data"}, {"./data", "data"}, {"a//b/./c/..", "a/b"}, {"/var/lib/zarn/", "/var/lib/zarn"},
      {"/", "/"},
  };
  // Covers a trailing separator, a leading "./", doubled separators, "." and ".." elements, and
  // the root kept as "/".
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
}

}  // namespace
}  // namespace zarn::store::dqlite
