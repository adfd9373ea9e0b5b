/*
 * Turns configuration text or a file into a checked Config. Load reads the file, Parse decodes the
 * YAML and then runs the value checks, and the first failing step ends the chain.
 */
#include "internal/config/config.h"

#include "internal/config/yaml_decoder.h"
#include "internal/core/file.h"

namespace zarn::config {
namespace {

// The checks run in a fixed order so that only the first problem is reported.
Result<Config> validated(Config cfg) {
  if (cfg.Dqlite.DataDir.empty()) return fail("dqlite.dataDir must be set");
  // The port is 64-bit, so 65536 or -1 reaches this check instead of wrapping into range.
  if (cfg.Server.Port < 1 || cfg.Server.Port > 65535) return fail("server.port must be in 1..65535");
  // The default address is set only here, after the earlier checks pass; decoding leaves an empty
  // or null address as an empty string.
  if (cfg.Server.Address.empty()) cfg.Server.Address = "0.0.0.0";
  if (cfg.Worker.PollIntervalMs <= 0) return fail("worker.pollIntervalMs must be > 0");
  if (cfg.Worker.StaleTaskSeconds <= 0) return fail("worker.staleTaskSeconds must be > 0");
  if (cfg.Limits.VMsPerProject <= 0) return fail("limits.vmsPerProject must be > 0");
  if (cfg.Limits.DisksPerProject <= 0) return fail("limits.disksPerProject must be > 0");
  if (cfg.Limits.AttachmentsPerProject <= 0) return fail("limits.attachmentsPerProject must be > 0");
  if (cfg.Changes.RetentionHours <= 0) return fail("changes.retentionHours must be > 0");
  if (cfg.Changes.MaxRows <= 0) return fail("changes.maxRows must be > 0");
  if (cfg.Changes.StreamsPerUser <= 0) return fail("changes.streamsPerUser must be > 0");
  if (cfg.Changes.MaxStreams <= 0) return fail("changes.maxStreams must be > 0");
  return cfg;
}

}  // namespace

Result<Config> Parse(const std::string& yaml) {
  auto cfg = decodeConfig(yaml);
  // Decode failures gain a "parse config" prefix, while validation failures pass through without
  // one, and the tests match them exactly.
  if (!cfg) return wrapped("parse config", cfg.error());
  return validated(std::move(*cfg));
}

Result<Config> Load(const std::string& path) {
  auto text = readFile(path);
  if (!text) return wrapped("read config", text.error());
  return Parse(*text);
}

}  // namespace zarn::config
