#pragma once

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/errors.h"

namespace zarn::tasks {

// Whether the block-storage agent has let go of a logical pool or volume row: it holds no owned
// copy, and either the row was never offered to the agent or a report the agent made after the
// row last changed leaves it out. An agent may build what a listing showed it before its first
// report, so a row without a copy is not yet gone once it was offered. The row's update time is
// that of the removal request or of the last report naming it, so only a later report counts.
template <typename Repo, typename Entity>
Result<bool> agentLetGo(const Context& ctx, const Repo& repo, const Entity& row) {
  // Read before the copy: a report that names the row saves the copy before its own time.
  auto lastReport = repo.Agent().LastReportTime(ctx);
  if (!lastReport) return fail(lastReport.error());
  auto owned = repo.FindByOwnerID(ctx, row.ID);
  if (owned) return false;
  if (!is(owned.error(), store::ErrNotFound)) return fail(owned.error());

  auto offered = repo.Agent().WasOffered(ctx, row.ID);
  if (!offered) return fail(offered.error());
  return !*offered || (*lastReport && **lastReport > row.UpdatedAt);
}

}  // namespace zarn::tasks
