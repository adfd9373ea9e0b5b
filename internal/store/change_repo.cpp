#include "internal/store/change_repo.h"

#include "internal/store/query.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

namespace {

constexpr std::string_view kBoundsColumns =
    "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'change'), 0), "
    "coalesce((SELECT seq FROM change_horizon), 0)";

// The one-row left side keeps the bounds in the answer when no change matches; the page is
// taken in sequence order off the primary key before the join, so a long feed is not sorted.
const std::string kRead =
    std::string("SELECT ") + std::string(kBoundsColumns) +
    ", c.seq, CAST(c.at AS TEXT), c.kind, c.op, c.row_id, c.project_id, c.data "
    "FROM (SELECT 1) LEFT JOIN (SELECT seq, at, kind, op, row_id, project_id, data "
    "FROM change WHERE seq > ? AND (? OR project_id IS NULL OR project_id = ?) "
    "AND (? OR instr(?, ',' || kind || ',') > 0) ORDER BY seq LIMIT ?) c ORDER BY c.seq";
const std::string kBounds = std::string("SELECT ") + std::string(kBoundsColumns);
constexpr std::string_view kOldest =
    "SELECT seq, at, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'change'), 0) "
    "FROM change ORDER BY seq LIMIT ?";
constexpr std::string_view kPruneThrough = "DELETE FROM change WHERE seq <= ?";

Result<ChangeBounds> scanBounds(const dqlite::Row& row) {
  ChangeBounds bounds;
  if (auto st = row.scan(bounds.last, bounds.pruned); !st) return fail(st.error());
  return bounds;
}

// ",vm,disk," for instr(): the kinds of a query as one parameter.
std::string kindList(const std::vector<std::string>& kinds) {
  std::string list = ",";
  for (const auto& kind : kinds) list += kind + ",";
  return list;
}

// A row of the read: the bounds, then a change, or NULLs where none matched. The time comes as
// its stored text, whatever type the node would give a column read through a join.
struct PageRow {
  ChangeBounds bounds;
  std::optional<int64_t> seq;
  std::optional<std::string> at, kind, op, rowID, projectID, data;
};

Result<PageRow> scanPageRow(const dqlite::Row& row) {
  PageRow r;
  auto st = row.scan(r.bounds.last, r.bounds.pruned, r.seq, r.at, r.kind, r.op, r.rowID, r.projectID, r.data);
  if (!st) return fail(st.error());
  return r;
}

Result<ChangeEntity> entityOf(PageRow& r) {
  ChangeEntity e{.Seq = *r.seq,
                 .Kind = std::move(r.kind).value_or(""),
                 .Op = std::move(r.op).value_or(""),
                 .RowID = std::move(r.rowID).value_or(""),
                 .ProjectID = std::move(r.projectID),
                 .Data = std::move(r.data).value_or("")};
  if (auto st = readStored(dqlite::Value(r.at), e.At); !st) {
    return wrapped("change " + std::to_string(e.Seq), st.error());
  }
  return e;
}

}  // namespace

ChangeRepo::ChangeRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

Result<ChangeBounds> ChangeRepo::Bounds(const Context& ctx) const {
  auto row = db_->queryRow(ctx, kBounds);
  if (!row) return fail(row.error());
  return scanBounds(*row);
}

Result<ChangePage> ChangeRepo::Read(const Context& ctx, const ChangeQuery& query) const {
  const int64_t everyProject = query.project ? 0 : 1;
  const int64_t everyKind = query.kinds ? 0 : 1;
  auto rows = db_->query(ctx, kRead,
                         {query.after, everyProject, query.project.value_or(""), everyKind,
                          query.kinds ? kindList(*query.kinds) : std::string(), query.limit});
  if (!rows) return fail(rows.error());
  ChangePage page;
  for (const auto& row : *rows) {
    auto r = scanPageRow(row);
    if (!r) return fail(r.error());
    page.bounds = r->bounds;
    if (!r->seq) continue;  // the left side alone: nothing matched
    auto e = entityOf(*r);
    if (!e) return fail(e.error());
    page.rows.push_back(std::move(*e));
  }
  return page;
}

Result<int64_t> ChangeRepo::PruneOldest(const Context& ctx, Time before, int64_t keep, int64_t batch) const {
  auto rows = db_->query(ctx, kOldest, {batch});
  if (!rows) return fail(rows.error());
  int64_t through = 0, count = 0;
  for (const auto& row : *rows) {
    int64_t seq = 0, last = 0;
    Time when{};
    if (auto st = row.scan(seq, when, last); !st) return fail(st.error());
    // Oldest first, and only a run of them, so that everything up to the horizon is gone.
    if (seq > last - keep && when >= before) break;
    through = seq;
    ++count;
  }
  if (count == 0) return 0;
  if (auto st = execute(*db_, ctx, kPruneThrough, {through}); !st) return fail(st.error());
  return count;
}

}  // namespace zarn::store
