/*
 * Tests Load end to end by writing YAML into files in a fresh temporary directory. It covers a
 * full file, accepted boundaries and integer forms, rejections that show the first failure in
 * check order, and unreadable paths. Accept and reject cases are tables run in one loop each:
 * accepted cases compare the whole Config, and rejected cases match the error message.
 */
#include "internal/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace zarn::config {

// gtest finds this through the namespace, so a failed EXPECT_EQ on Config prints named fields
// instead of raw bytes; limits and change settings appear slash-separated in declaration order.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{dataDir=" << c.Dqlite.DataDir << " port=" << c.Server.Port << " address=" << c.Server.Address
      << " poll=" << c.Worker.PollIntervalMs << " stale=" << c.Worker.StaleTaskSeconds
      << " token=" << c.Auth.ServiceToken << " login=" << c.Auth.BootstrapAdmin.Login
      << " password=" << c.Auth.BootstrapAdmin.Password << " log=" << log::levelName(c.Log.Level)
      << " limits=" << c.Limits.VMsPerProject << "/" << c.Limits.DisksPerProject << "/"
      << c.Limits.AttachmentsPerProject << " changes=" << c.Changes.RetentionHours << "h/"
      << c.Changes.MaxRows << "/" << c.Changes.StreamsPerUser << "/" << c.Changes.MaxStreams << "}";
}

namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Matcher;
using testing::StartsWith;

// Gives each test its own directory, so files from one test never meet another's and TearDown
// removes them all.
class ConfigFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the buffer must be writable, and afterwards the
    // string holds the path that was made.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-config-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running with an empty dir_.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& text) {
    // The counter names files config-0.yaml, config-1.yaml and so on, so cases within one loop
    // never overwrite each other's file.
    std::string path = (dir_ / ("config-" + std::to_string(next_++) + ".yaml")).string();
    // Binary mode writes the text's newlines byte for byte.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
  int next_ = 0;
};

// The record that document() with port 8080 loads to; cases vary one field of it.
Config minimal(int64_t port = 8080, std::string address = "0.0.0.0", int64_t poll = 500) {
  // Limits, Changes, Log and UnknownKeys stay at their defaults, so each comparison also checks
  // that untouched sections keep them.
  Config c;
  c.Dqlite.DataDir = "/var/lib/zarn";
  c.Server.Port = port;
  c.Server.Address = std::move(address);
  c.Worker.PollIntervalMs = poll;
  c.Worker.StaleTaskSeconds = 60;
  return c;
}

// The worker body most cases share; its 500 and 60 are the values minimal() expects.
constexpr std::string_view kWorker = "  pollIntervalMs: 500\n  staleTaskSeconds: 60\n";

// A file with the given `server` and `worker` bodies around a valid data directory.
std::string document(std::string_view server, std::string_view worker = kWorker) {
  return "dqlite:\n  dataDir: /var/lib/zarn\nserver:\n" + std::string(server) + "worker:\n" +
         std::string(worker);
}

TEST_F(ConfigFiles, FullFileLoadsEveryField) {
  // The comment line, the double-quoted token containing a space and the single-quoted password
  // containing a colon must all arrive as plain text.
  auto cfg = Load(write(R"(# zarn settings
dqlite:
  dataDir: /srv/zarn/data
server:
  port: 9090
  address: 127.0.0.1
worker:
  pollIntervalMs: 250
  staleTaskSeconds: 120
auth:
  serviceToken: "s3cret token"
  bootstrapAdmin:
    login: admin
    password: 'p@ss: word'
)"));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  // Built from a default record, so the expectation also requires Log, Limits and Changes at their
  // defaults and no unknown keys.
  Config want;
  want.Dqlite.DataDir = "/srv/zarn/data";
  want.Server = {9090, "127.0.0.1"};
  want.Worker = {250, 120};
  want.Auth.ServiceToken = "s3cret token";
  want.Auth.BootstrapAdmin = {"admin", "p@ss: word"};
  EXPECT_EQ(*cfg, want);
}

struct AcceptCase {
  const char* name;
  std::string yaml;
  Config want;
};

TEST_F(ConfigFiles, AcceptsBoundariesDefaultsAndIntegerForms) {
  // Each variant differs from minimal() in one group of fields, matching one case below.
  Config tokens = minimal();
  tokens.Auth.ServiceToken = "123";
  tokens.Auth.BootstrapAdmin.Login = "true";
  Config extremes = minimal();
  extremes.Worker.StaleTaskSeconds = INT64_MAX;
  Config typos = minimal();
  // Only the unknown key itself is noted: the mapping under extra is not descended into, so deep
  // never appears.
  typos.UnknownKeys = {"extra", "server.tls", "auth.other"};
  auto logging = [](log::Level level) {
    Config c = minimal();
    c.Log.Level = level;
    return c;
  };
  Config limited = minimal();
  // In declaration order: VMs, disks, attachments.
  limited.Limits = {1, 20, 3000};
  Config oneLimit = minimal();
  oneLimit.Limits.DisksPerProject = 7;
  Config changes = minimal();
  // In declaration order: retention hours, max rows, streams per user, max streams.
  changes.Changes = {1, 10, 2, 3};
  Config oneChange = minimal();
  oneChange.Changes.MaxStreams = 100;

  // Every integer spelling yields 8080: hex 1F90, octal 17620 and binary 1111110010000 each equal
  // it, and 08080 stays decimal. A plain 123 or true under a string key is kept as its text. An
  // empty level, a null address or an empty section leaves the default in place.
  const AcceptCase cases[] = {
      {"lowest port", document("  port: 1\n"), minimal(1)},
      {"highest port", document("  port: 65535\n"), minimal(65535)},
      {"shortest poll interval", document("  port: 8080\n", "  pollIntervalMs: 1\n  staleTaskSeconds: 60\n"),
       minimal(8080, "0.0.0.0", 1)},
      {"absent address gets the default", document("  port: 8080\n"), minimal()},
      {"empty address gets the default", document("  port: 8080\n  address: ''\n"), minimal()},
      {"null address gets the default", document("  port: 8080\n  address: ~\n"), minimal()},
      {"IPv6 address kept verbatim", document("  port: 8080\n  address: '[::1]'\n"), minimal(8080, "[::1]")},
      {"plus sign", document("  port: +8080\n"), minimal()},
      {"leading zeros are decimal", document("  port: 08080\n"), minimal()},
      {"hexadecimal", document("  port: 0x1F90\n"), minimal()},
      {"octal", document("  port: 0o17620\n"), minimal()},
      {"binary", document("  port: 0b1111110010000\n"), minimal()},
      {"explicit integer tag", document("  port: !!int \"8080\"\n"), minimal()},
      {"largest integer",
       document("  port: 8080\n", "  pollIntervalMs: 500\n  staleTaskSeconds: 9223372036854775807\n"),
       extremes},
      {"unknown keys at every level",
       "extra: {deep: [1, 2]}\n" + document("  port: 8080\n  tls: true\n") + "auth:\n  other: x\n", typos},
      {"scalars of other types are strings",
       document("  port: 8080\n") + "auth:\n  serviceToken: 123\n  bootstrapAdmin:\n    login: true\n",
       tokens},
      {"null sections", document("  port: 8080\n") + "auth:\n", minimal()},
      {"log level in upper case", document("  port: 8080\n") + "log:\n  level: DEBUG\n",
       logging(log::Level::Debug)},
      {"log level in any case", document("  port: 8080\n") + "log:\n  level: wArN\n",
       logging(log::Level::Warn)},
      {"error log level", document("  port: 8080\n") + "log:\n  level: error\n", logging(log::Level::Error)},
      {"empty log level is INFO", document("  port: 8080\n") + "log:\n  level: ''\n", minimal()},
      {"null log section", document("  port: 8080\n") + "log:\n", minimal()},
      {"every limit",
       document("  port: 8080\n") + "limits:\n  vmsPerProject: 1\n  disksPerProject: 20\n"
                                    "  attachmentsPerProject: 3000\n",
       limited},
      {"absent limits keep the default", document("  port: 8080\n") + "limits:\n  disksPerProject: 7\n",
       oneLimit},
      {"null limits section", document("  port: 8080\n") + "limits:\n", minimal()},
      {"every change feed setting",
       document("  port: 8080\n") + "changes:\n  retentionHours: 1\n  maxRows: 10\n  streamsPerUser: 2\n"
                                    "  maxStreams: 3\n",
       changes},
      {"absent change feed settings keep the default",
       document("  port: 8080\n") + "changes:\n  maxStreams: 100\n", oneChange},
  };
  for (const auto& c : cases) {
    // ASSERT ends the test at the first case that fails to load and names it; EXPECT lets every
    // equality mismatch report.
    auto cfg = Load(write(c.yaml));
    ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().message();
    EXPECT_EQ(*cfg, c.want) << c.name;
  }
}

struct RejectCase {
  const char* name;
  std::string yaml;
  // A plain string converts to a gmock equality matcher, so validation messages must match in
  // full; decode failures use parseError instead.
  Matcher<const std::string&> error;
};

Matcher<const std::string&> parseError(std::string_view fragment) {
  // The fragment only has to appear somewhere, so the line and column text that precedes the key
  // path is tolerated.
  return AllOf(StartsWith("parse config: "), HasSubstr(std::string(fragment)));
}

TEST_F(ConfigFiles, RejectsInOrderWithTheFirstFailure) {
  // Validation messages carry neither the prefix nor a position, so they are compared whole.
  const std::string noDataDir = "dqlite.dataDir must be set";
  const std::string badPort = "server.port must be in 1..65535";
  const std::string badPoll = "worker.pollIntervalMs must be > 0";
  const std::string badStale = "worker.staleTaskSeconds must be > 0";
  // Sets one valid limit so that a second limit key can be appended under the same section.
  const std::string limits = "limits:\n  vmsPerProject: 5\n";
  const std::string port = "  port: 8080\n";

  const RejectCase cases[] = {
      {"empty file", "", noDataDir},
      {"comments only", "# nothing here\n   # still nothing\n", noDataDir},
      {"null document", "~\n", noDataDir},
      {"empty data dir hides a bad port", "dqlite:\n  dataDir: ''\nserver:\n  port: 0\n", noDataDir},
      {"key case differs", "dqlite:\n  DataDir: /var/lib/zarn\nserver:\n" + port, noDataDir},
      {"port zero", document("  port: 0\n"), badPort},
      {"negative port", document("  port: -1\n"), badPort},
      {"port above range", document("  port: 65536\n"), badPort},
      {"port absent", document("  address: 127.0.0.1\n"), badPort},
      {"port null", document("  port: ~\n"), badPort},
      {"poll interval zero", document(port, "  pollIntervalMs: 0\n  staleTaskSeconds: 60\n"), badPoll},
      {"poll interval negative", document(port, "  pollIntervalMs: -5\n  staleTaskSeconds: 60\n"), badPoll},
      {"bad poll hides a bad stale age", document(port, "  staleTaskSeconds: 0\n"), badPoll},
      {"stale age absent", document(port, "  pollIntervalMs: 5\n"), badStale},
      {"smallest integer parses",
       document(port, "  pollIntervalMs: 5\n  staleTaskSeconds: -9223372036854775808\n"), badStale},
      {"no VM allowed", document(port) + "limits:\n  vmsPerProject: 0\n", "limits.vmsPerProject must be > 0"},
      {"negative disk limit", document(port) + limits + "  disksPerProject: -1\n",
       "limits.disksPerProject must be > 0"},
      {"no attachment allowed", document(port) + limits + "  attachmentsPerProject: 0\n",
       "limits.attachmentsPerProject must be > 0"},
      {"a bad stale age hides a bad limit",
       document(port, "  pollIntervalMs: 5\n") + "limits:\n  vmsPerProject: 0\n", badStale},
      {"quoted limit", document(port) + "limits:\n  vmsPerProject: '5'\n",
       parseError("limits.vmsPerProject: expected an integer")},
      {"no retention", document(port) + "changes:\n  retentionHours: 0\n",
       "changes.retentionHours must be > 0"},
      {"no change kept", document(port) + "changes:\n  maxRows: -1\n", "changes.maxRows must be > 0"},
      {"no stream per user", document(port) + "changes:\n  streamsPerUser: 0\n",
       "changes.streamsPerUser must be > 0"},
      {"no stream at all", document(port) + "changes:\n  maxStreams: 0\n", "changes.maxStreams must be > 0"},
      {"a bad limit hides a bad change feed setting",
       document(port) + "limits:\n  vmsPerProject: 0\nchanges:\n  maxRows: 0\n",
       "limits.vmsPerProject must be > 0"},

      {"double-quoted port", document("  port: \"8080\"\n"), parseError("server.port: expected an integer")},
      {"single-quoted port", document("  port: '8080'\n"), parseError("server.port")},
      {"block scalar port", document("  port: |\n    8080\n"), parseError("server.port")},
      {"fractional port", document("  port: 8080.5\n"), parseError("server.port")},
      {"boolean port", document("  port: true\n"), parseError("server.port")},
      {"sign on a hexadecimal port", document("  port: -0x10\n"), parseError("server.port")},
      {"prefix without digits", document("  port: 0x\n"), parseError("server.port")},
      {"port beyond 64 bits", document("  port: 9223372036854775808\n"), parseError("out of range")},
      {"mapping as port", document("  port: {value: 8080}\n"),
       parseError("server.port: expected an integer")},
      {"sequence as data dir", "dqlite:\n  dataDir: [a, b]\n",
       parseError("dqlite.dataDir: expected a string")},
      {"scalar as section", "server: 5\n", parseError("server: expected a mapping")},
      {"top-level scalar", "just text\n", parseError("expected a mapping")},
      {"top-level sequence", "- dqlite\n- server\n", parseError("expected a mapping")},
      {"unclosed flow sequence", "server: [8080\n", parseError("line 2")},
      {"tab indentation", "server:\n\tport: 8080\n", parseError("line 2")},
      {"duplicate key", document("  port: 8080\n  port: 9090\n"),
       parseError("duplicate key \"server.port\"")},
      {"unknown log level", document(port) + "log:\n  level: verbose\n",
       parseError("line 9, column 10: log.level: expected one of DEBUG, INFO, WARN, ERROR, got \"verbose\"")},
      {"log level spelled short", document(port) + "log:\n  level: warning\n", parseError("log.level")},
      {"numeric log level", document(port) + "log:\n  level: 10\n", parseError("log.level")},
      {"log level as a mapping", document(port) + "log:\n  level: {name: DEBUG}\n",
       parseError("log.level: expected a string")},
      {"bad log level behind a bad port", document("  port: 0\n") + "log:\n  level: verbose\n",
       parseError("log.level")},
  };
  for (const auto& c : cases) {
    auto cfg = Load(write(c.yaml));
    // Stops at the first case that loads by mistake, since there is then no error to match.
    ASSERT_FALSE(cfg.has_value()) << c.name;
    EXPECT_THAT(cfg.error().message(), c.error) << c.name;
  }
}

TEST_F(ConfigFiles, UnreadableFileFailsWithTheSystemReason) {
  // The name lies inside the fresh directory and is never written, so opening it fails.
  std::string missing = (dir_ / "absent.yaml").string();
  auto cfg = Load(missing);
  ASSERT_FALSE(cfg.has_value());
  // The message nests the step, the operation, the path and the system's description of the error.
  EXPECT_EQ(cfg.error().message(), "read config: open " + missing + ": No such file or directory");

  // A directory opens but fails when read, so the operation named changes from open to read.
  cfg = Load(dir_.string());
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().message(), "read config: read " + dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace zarn::config
