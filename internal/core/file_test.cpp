/*
 * Tests readFile on a file larger than one buffer, on a missing file and on a directory;
 * writeFileAtomically on a replacement and on a temporary path that cannot be opened; and
 * splitHostPort over good and bad address forms.
 */
#include "internal/core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "internal/core/host_port.h"

namespace zarn {
namespace {

TEST(ReadFileTest, WholeFileOrAnErrorThatTellsAMissingFile) {
  char dir[] = "/tmp/zarn-file-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/f";
  // At up to 8192 bytes a read, 20000 bytes need at least three reads: 8192, 8192 and 3616.
  const std::string text(20000, 'x');  // more than one read
  std::ofstream(path) << text;
  EXPECT_EQ(readFile(path), text);

  auto missing = readFile(path + "-none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + path + "-none: No such file or directory");
  EXPECT_TRUE(is(missing.error(), ErrorKind::NotFound));

  // Opening a directory read-only succeeds, so this fails at the read step and is not marked
  // NotFound.
  auto directory = readFile(dir);
  ASSERT_FALSE(directory);
  EXPECT_FALSE(is(directory.error(), ErrorKind::NotFound)) << directory.error().message();
  unlink(path.c_str());
  rmdir(dir);
}

// A replaced file holds the new text whole, and no temporary file is left beside it; a file that
// cannot be written leaves the old one as it was.
TEST(WriteFileAtomicallyTest, ReplacesWholeOrLeavesTheOldFile) {
  char dir[] = "/tmp/zarn-file-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/state.json";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  ASSERT_TRUE(writeFileAtomically(path, "new and longer"));
  EXPECT_EQ(readFile(path), "new and longer");
  // The rename moved the temporary away, so nothing is left to read under that name.
  EXPECT_FALSE(readFile(path + ".tmp"));

  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);  // the temporary cannot be opened
  auto refused = writeFileAtomically(path, "lost");
  ASSERT_FALSE(refused);
  // Failing at the open step means the rename never ran, so the target keeps its earlier text.
  EXPECT_EQ(refused.error().message(), "open " + path + ".tmp: Is a directory");
  EXPECT_EQ(readFile(path), "new and longer");
  rmdir((path + ".tmp").c_str());
  unlink(path.c_str());
  rmdir(dir);
}

TEST(SplitHostPortTest, Forms) {
  struct Case {
    std::string_view address;
    std::string host;
    uint16_t port;
    std::string error;  // empty when the address is good
  };
  // ":0" is valid, with an empty host and port 0; "::1:80" without brackets is refused because the
  // part before the last colon still holds a colon; 65536 does not fit in 16 bits.
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {"[::1]:9000", "::1", 9000, ""},
      {":0", "", 0, ""},
      {"localhost", "", 0, "missing port in address"},
      {"::1:80", "", 0, "too many colons in address"},
      {"[::1:80", "", 0, "missing ']' in address"},
      {"host:65536", "", 0, "invalid port \"65536\""},
      {"host:", "", 0, "invalid port \"\""},
  };
  for (const auto& c : cases) {
    auto got = splitHostPort(c.address);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.address;
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

}  // namespace
}  // namespace zarn
