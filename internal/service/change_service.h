#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/domain/attachment.h"
#include "internal/domain/disk.h"
#include "internal/domain/event.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/store/change_repo.h"

namespace zarn::service {

// The kinds of change the feed holds: one per record the API shows, and the journal.
inline constexpr std::array<std::string_view, 6> kChangeKinds = {
    "vm", "disk", "attachment", "storage-pool", "physical-volume", "journal"};

using ChangeRecord = std::variant<domain::VM, domain::Disk, domain::Attachment, domain::StoragePool,
                                  domain::PhysicalVolume, domain::Event>;

// One change of the feed with its record as the API's reads show it to the record's project.
struct Change {
  int64_t seq = 0;
  std::string kind;  // one of kChangeKinds
  std::string op;    // "created", "changed", "deleted"
  Time at{};
  std::optional<std::string> projectID;  // absent: every caller may see it
  ChangeRecord record;
};

// A read of the feed: the changes, and how far it got. Everything the query asks for up to
// `through` is in `changes`; `caughtUp` when that is all there was as the read ran.
struct ChangesPage {
  std::vector<Change> changes;
  store::ChangeBounds bounds;
  int64_t through = 0;
  bool caughtUp = false;
};

// Reads the change feed and turns its stored rows into records. A row that cannot be read is
// logged and left out: it would read the same every time.
class ChangeService {
 public:
  explicit ChangeService(const store::ChangeRepo& repo) : repo_(repo) {}

  Result<store::ChangeBounds> Bounds(const Context& ctx) const;
  Result<ChangesPage> Read(const Context& ctx, const store::ChangeQuery& query) const;

 private:
  const store::ChangeRepo& repo_;
};

// The stored row of a change as its record.
Result<Change> changeOf(const store::ChangeEntity& row);

}  // namespace zarn::service
