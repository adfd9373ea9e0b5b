#pragma once

#include <string_view>

#include "internal/core/context.h"
#include "internal/core/time.h"
#include "internal/domain/principal.h"
#include "internal/domain/vocabulary.h"
#include "internal/store/errors.h"

// Steps every resource family takes on its users' rows, whatever the row's type.
namespace zarn::service {

// The row of that id when the caller may see it; a row of another project reads as not found.
template <typename Repo>
auto findVisible(const Repo& repo, const Context& ctx, std::string_view id)
    -> decltype(repo.FindByID(ctx, id)) {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto row = repo.FindByID(ctx, id);
  if (!row) return fail(row.error());
  if (!domain::visibleToPrincipal(*principal, row->ProjectID)) return fail(store::ErrNotFound);
  return row;
}

// Records the user's request to delete the row; its handlers carry the deletion out.
template <typename Entity>
void markDeleted(Entity& row) {
  const Time at = now();
  row.DeletedAt = at;
  row.UpdatedAt = at;
  row.Phase = domain::PhaseProcessing;
}

}  // namespace zarn::service
