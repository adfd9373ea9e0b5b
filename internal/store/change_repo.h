#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store {

// A row of `change`, the change feed, which the database's triggers write.
struct ChangeEntity {
  int64_t Seq = 0;
  Time At{};
  std::string Kind;  // "vm", "disk", "attachment", "storage-pool", "physical-volume", "journal"
  std::string Op;    // "created", "changed", "deleted"
  std::string RowID;
  std::optional<std::string> ProjectID{};  // absent: every caller may see it
  std::string Data;                        // the row's stored columns as a JSON object

  bool operator==(const ChangeEntity&) const = default;
};

// Where the feed stands: the newest sequence number handed out and the newest one pruned (0
// for none); the changes after `pruned` up to `last` are all kept.
struct ChangeBounds {
  int64_t last = 0;
  int64_t pruned = 0;

  bool operator==(const ChangeBounds&) const = default;
};

// Which changes a read returns, oldest first: those after `after`, at most `limit`.
struct ChangeQuery {
  int64_t after = 0;
  // Set: only that project's changes and those of no project. Absent: every change.
  std::optional<std::string> project;
  // Set: only changes of these kinds.
  std::optional<std::vector<std::string>> kinds;
  int64_t limit = 500;
};

// One read: its rows and where the feed stood as it was read.
struct ChangePage {
  std::vector<ChangeEntity> rows;
  ChangeBounds bounds;
};

class ChangeRepo {
 public:
  explicit ChangeRepo(std::shared_ptr<dqlite::DB> db);

  Result<ChangeBounds> Bounds(const Context& ctx) const;
  // The rows and the bounds come from one statement, so they agree: when the rows are fewer
  // than the limit, nothing the query asks for lies between the last of them and bounds.last.
  Result<ChangePage> Read(const Context& ctx, const ChangeQuery& query) const;
  // Deletes the oldest rows, `batch` at most, while each is older than `before` or beyond the
  // newest `keep` sequence numbers; returns how many went. The horizon follows in the same
  // statement (a trigger), so bounds.pruned names the newest of them.
  Result<int64_t> PruneOldest(const Context& ctx, Time before, int64_t keep, int64_t batch) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

}  // namespace zarn::store
