#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/time.h"
#include "internal/domain/principal.h"
#include "internal/domain/vocabulary.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/errors.h"

// Steps every resource family takes on its users' rows, whatever the row's type.
namespace zarn::service {

// The row `read()` reads when the caller may see it; a row of another project reads as not found.
template <typename Read>
auto visibleOnly(const Context& ctx, Read read) -> decltype(read()) {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto row = read();
  if (!row) return fail(row.error());
  if (!domain::visibleToPrincipal(*principal, row->ProjectID)) return fail(store::ErrNotFound);
  return row;
}

// The row of that id when the caller may see it; a row of another project reads as not found.
template <typename Repo>
auto findVisible(const Repo& repo, const Context& ctx, std::string_view id)
    -> decltype(repo.FindByID(ctx, id)) {
  return visibleOnly(ctx, [&] { return repo.FindByID(ctx, id); });
}

// The same within `tx`, for a change that must see no other writer between its read and its write.
template <typename Repo>
auto findVisible(const Repo& repo, const Context& ctx, store::dqlite::Tx& tx, std::string_view id)
    -> decltype(repo.FindByID(ctx, tx, id)) {
  return visibleOnly(ctx, [&] { return repo.FindByID(ctx, tx, id); });
}

// The same for a user's row of `kind`: the agent's twin of it, which the API never shows, reads as
// not found, also for an administrator.
template <typename Repo>
auto findVisibleOfKind(const Repo& repo, const Context& ctx, std::string_view id, std::string_view kind)
    -> decltype(repo.FindByID(ctx, id)) {
  auto row = findVisible(repo, ctx, id);
  if (row && row->Kind != kind) return fail(store::ErrNotFound);
  return row;
}

// The project a caller's listings are limited to: its own, or none for an administrator, who sees
// every project's rows.
inline std::optional<std::string> listedProject(const domain::Principal& principal) {
  if (principal.IsAdmin()) return std::nullopt;
  return principal.UserID;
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
