/*
 * Tests for the config file. They check that a save leaves a 0600 file with nothing beside it,
 * that missing and empty files load as no session while malformed YAML is an error, and where
 * configPath places the file for given XDG_CONFIG_HOME and HOME values.
 */
#include "tools/zarnctl/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "internal/core/file.h"
#include "internal/testsupport/test_node.h"

namespace zarn::zarnctl {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Only the permission bits are kept, so the file-type bits stay out of the comparison.
  return st.st_mode & 0777;
}

// The token is kept for this account alone, whatever file was there before and whatever the
// umask, and the file is replaced whole, leaving nothing beside it.
TEST(ConfigFileTest, KeepsTheSessionInAFileOnlyItsOwnerReads) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/zarn/config.yaml";
  ASSERT_TRUE(saveConfig(path, {.Server = "http://127.0.0.1:1", .Login = "bob", .Token = "old"}));
  // Widening the first file's mode checks that the new mode comes from the new file and is not
  // inherited from the old one.
  chmod(path.c_str(), 0644);
  // With umask 0, a file created with a wider mode would keep it, yet the save must still come out
  // 0600.
  const mode_t umaskBefore = umask(0);
  const ClientConfig config{
      .Server = "http://10.0.0.1:8080", .Login = "alice", .Token = std::string(64, 'a')};
  const auto saved = saveConfig(path, config);
  umask(umaskBefore);
  ASSERT_TRUE(saved) << saved.error().message();

  EXPECT_EQ(modeOf(path), 0600);
  auto loaded = loadConfig(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Server, config.Server);
  EXPECT_EQ(loaded->Login, config.Login);
  EXPECT_EQ(loaded->Token, config.Token);
  // Exactly one entry means config.yaml itself and no leftover temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/zarn"), {}), 1);
}

TEST(ConfigFileTest, AMissingOrEmptyFileHoldsNoSessionAndABrokenOneIsAnError) {
  testsupport::TempDir dir;
  auto missing = loadConfig(dir.path() + "/none.yaml");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->Token.empty());
  std::ofstream(dir.path() + "/empty.yaml") << "";
  auto empty = loadConfig(dir.path() + "/empty.yaml");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Server.empty());
  // An unclosed flow sequence is a parse error, which loadConfig must return rather than treat as
  // an empty file.
  std::ofstream(dir.path() + "/broken.yaml") << "server: [";
  EXPECT_FALSE(loadConfig(dir.path() + "/broken.yaml"));
}

// Sets an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Records whether the variable was set, so the destructor can restore the old value or unset
    // the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // This points at the caller's string; the tests pass literals, which outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ConfigFileTest, LivesUnderXdgConfigHomeElseUnderHome) {
  ScopedEnv home("HOME", "/home/h");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
    EXPECT_EQ(configPath().value_or(""), "/x/zarn/config.yaml");
  }
  // An empty XDG_CONFIG_HOME counts as unset, so HOME decides the path.
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  EXPECT_EQ(configPath().value_or(""), "/home/h/.config/zarn/config.yaml");
}

}  // namespace
}  // namespace zarn::zarnctl
