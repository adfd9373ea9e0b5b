#include "internal/store/agent_view.h"

namespace zarn::store {

Result<bool> AgentView::WasOffered(const Context& ctx, std::string_view rowID) const {
  auto row =
      db_->queryRow(ctx, "SELECT 1 FROM agent_view WHERE resource = ? AND row_id = ?", {resource_, rowID});
  if (row) return true;
  if (is(row.error(), dqlite::ErrNoRows)) return false;
  return fail(row.error());
}

namespace {

constexpr std::string_view kSaveReportTime =
    "INSERT INTO agent_view (resource, row_id, at) VALUES (?, ?, ?) "
    "ON CONFLICT (resource, row_id) DO UPDATE SET at = excluded.at";

}  // namespace

Status AgentView::SaveReportTime(const Context& ctx, Time at) const {
  return execute(*db_, ctx, kSaveReportTime, {resource_, kReportRow, at});
}

Status AgentView::SaveReportTime(const Context& ctx, dqlite::Tx& tx, Time at) const {
  return execute(tx, ctx, kSaveReportTime, {resource_, kReportRow, at});
}

Result<std::optional<Time>> AgentView::LastReportTime(const Context& ctx) const {
  auto row = db_->queryRow(ctx, "SELECT at FROM agent_view WHERE resource = ? AND row_id = ?",
                           {resource_, kReportRow});
  if (!row && is(row.error(), dqlite::ErrNoRows)) return std::optional<Time>();
  if (!row) return fail(row.error());
  Time at;
  if (auto st = row->scan(at); !st) return fail(st.error());
  return std::optional<Time>(at);
}

Status AgentView::markOffered(dqlite::Tx& tx, const Context& ctx, std::string_view rowID, Time at) const {
  return execute(tx, ctx,
                 "INSERT INTO agent_view (resource, row_id, at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                 {resource_, rowID, at});
}

}  // namespace zarn::store
