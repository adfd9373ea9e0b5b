/*
 * Implements the non-template members of AgentView over the `agent_view` table. Every statement
 * binds `resource_` first, so one table serves several resources without mixing their rows. Within
 * a resource, the row whose row_id is `kReportRow` holds the latest report time, and every other
 * row marks one offered row. WasOffered and LastReportTime read through the shared handle.
 * SaveReportTime and markOffered write only inside a transaction the caller supplies.
 */
#include "internal/store/agent_view.h"

namespace zarn::store {

namespace detail {

// These two sit in `detail` because the header's templates use them. The `row_id <> ?` term is
// bound to `kReportRow`, so the report-time row never shows up as an offered id.
const dqlite::NamedStatement kOfferedIDs{"agent_view.OfferedIDs",
                                         "SELECT row_id FROM agent_view WHERE resource = ? AND row_id <> ?"};
const dqlite::NamedStatement kForget{"agent_view.Forget",
                                     "DELETE FROM agent_view WHERE resource = ? AND row_id = ?"};

}  // namespace detail

namespace {

const dqlite::NamedStatement kWasOffered{"agent_view.WasOffered",
                                         "SELECT 1 FROM agent_view WHERE resource = ? AND row_id = ?"};
// Upsert: a later report overwrites the stored time, so the row keeps only the latest one.
const dqlite::NamedStatement kSaveReportTime{"agent_view.SaveReportTime",
                                             "INSERT INTO agent_view (resource, row_id, at) VALUES (?, ?, ?) "
                                             "ON CONFLICT (resource, row_id) DO UPDATE SET at = excluded.at"};
const dqlite::NamedStatement kLastReportTime{"agent_view.LastReportTime",
                                             "SELECT at FROM agent_view WHERE resource = ? AND row_id = ?"};
// DO NOTHING keeps the time of the first offering, however often the row is listed again.
const dqlite::NamedStatement kMarkOffered{
    "agent_view.MarkOffered",
    "INSERT INTO agent_view (resource, row_id, at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING"};

}  // namespace

Result<bool> AgentView::WasOffered(const Context& ctx, std::string_view rowID) const {
  auto row = db_->queryRow(ctx, kWasOffered, {resource_, rowID});
  if (row) return true;
  // A missing mark is a normal answer (false); any other read error is passed on.
  if (is(row.error(), dqlite::ErrNoRows)) return false;
  return fail(row.error());
}

Status AgentView::SaveReportTime(const Context& ctx, dqlite::Tx& tx, Time at) const {
  return execute(tx, ctx, kSaveReportTime, {resource_, kReportRow, at});
}

Result<std::optional<Time>> AgentView::LastReportTime(const Context& ctx) const {
  auto row = db_->queryRow(ctx, kLastReportTime, {resource_, kReportRow});
  // No report row yet gives an empty optional rather than ErrNoRows.
  if (!row && is(row.error(), dqlite::ErrNoRows)) return std::optional<Time>();
  if (!row) return fail(row.error());
  Time at;
  if (auto st = row->scan(at); !st) return fail(st.error());
  return std::optional<Time>(at);
}

Status AgentView::markOffered(dqlite::Tx& tx, const Context& ctx, std::string_view rowID, Time at) const {
  return execute(tx, ctx, kMarkOffered, {resource_, rowID, at});
}

}  // namespace zarn::store
