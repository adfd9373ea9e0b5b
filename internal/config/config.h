#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/log/level.h"

namespace zarn::config {

struct DqliteConfig {
  std::string DataDir;

  bool operator==(const DqliteConfig&) const = default;
};

struct ServerConfig {
  int64_t Port = 0;
  std::string Address;

  bool operator==(const ServerConfig&) const = default;
};

struct WorkerConfig {
  int64_t PollIntervalMs = 0;
  int64_t StaleTaskSeconds = 0;

  bool operator==(const WorkerConfig&) const = default;
};

struct BootstrapAdminConfig {
  std::string Login;
  std::string Password;

  bool operator==(const BootstrapAdminConfig&) const = default;
};

struct AuthConfig {
  std::string ServiceToken;
  BootstrapAdminConfig BootstrapAdmin;

  bool operator==(const AuthConfig&) const = default;
};

// How many VMs, disks and attachments one project may hold; absent keys keep the default.
struct LimitsConfig {
  static constexpr int64_t kDefault = 1000;

  int64_t VMsPerProject = kDefault;
  int64_t DisksPerProject = kDefault;
  int64_t AttachmentsPerProject = kDefault;

  bool operator==(const LimitsConfig&) const = default;
};

// The change feed: how long its changes are kept and how many at most, and how many streams of
// it may be open per user and in all. Absent keys keep the defaults.
struct ChangesConfig {
  int64_t RetentionHours = 72;
  int64_t MaxRows = 50000;
  int64_t StreamsPerUser = 8;
  int64_t MaxStreams = 2000;

  bool operator==(const ChangesConfig&) const = default;
};

struct LogConfig {
  log::Level Level = log::Level::Info;

  bool operator==(const LogConfig&) const = default;
};

// The process's whole configuration. Absent keys leave their fields at the zero value; only the
// log level (INFO), the limits (LimitsConfig::kDefault) and the change feed's settings have other
// defaults.
struct Config {
  DqliteConfig Dqlite;
  ServerConfig Server;
  WorkerConfig Worker;
  AuthConfig Auth;
  LogConfig Log;
  LimitsConfig Limits;
  ChangesConfig Changes;
  // Keys of the file that no setting reads ("server.adress"), in file order: most likely typos,
  // which the process names at start-up.
  std::vector<std::string> UnknownKeys;

  bool operator==(const Config&) const = default;
};

// Decodes YAML text, applies the address default and validates the values the process cannot
// run without. Returns a complete record or the first failure.
Result<Config> Parse(const std::string& yaml);

// Reads the YAML file at `path` and parses it as Parse does.
Result<Config> Load(const std::string& path);

}  // namespace zarn::config
