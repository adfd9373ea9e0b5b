#pragma once

#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/json/fwd.h"
#include "tools/blockstorage_agent/blockstorage_state.h"

namespace zarn::blockstorage_agent {

// The file's JSON form: {"volumes": [...], "pools": [...], "disks": [...]}, each as reported.
void encode(json::Writer& w, const Reports& reports);
Status decode(const json::Value& value, Reports& reports);

// The host's volume manager keeps its groups and volumes across a crash of the agent; this file
// keeps them for the simulated host. It holds the agent's last whole view (volumes, pools and
// disks as reported; the inventory follows from them), from which `BlockStorageState::restore`
// rebuilds the host.
class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}

  // The saved view, or nothing when the file does not exist yet.
  Result<std::optional<Reports>> read() const;
  // Writes the view when it differs from the one last written, atomically (a crash leaves the
  // old file or the new), before the agent reports it.
  Status save(const Reports& reports);

 private:
  std::string path_;
  std::string written_;  // the text last written
};

}  // namespace zarn::blockstorage_agent
