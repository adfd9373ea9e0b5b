/*
 * Journals user-visible actions and lists them per project. The three Create overloads all go
 * through journal. journal resolves the principal, fills an EventEntity with the entry's texts and
 * the principal's user id as project, then hands it to an insert callable that writes either on
 * its own or inside the caller's transaction. Listings resolve the principal, let listedProject
 * pick the project filter, and convert rows with eventEntityToModel.
 */
#include "internal/service/event_service.h"

#include <optional>

#include "internal/domain/principal.h"
#include "internal/domain/time_format.h"
#include "internal/log/logger.h"
#include "internal/service/conversions.h"
#include "internal/service/user_rows.h"

namespace zarn::service {

domain::Event eventEntityToModel(const store::EventEntity& e) {
  // The creation time is formatted for display, and the last field is left empty.
  return {e.ID, e.Kind, e.Summary, e.Details, e.Accent, domain::formatTime(e.CreatedAt), std::nullopt};
}

template <typename Insert>
Status EventService::journal(const Context& ctx, const EventEntry& entry, Insert insert) const {
  // Without a principal the call logs a warning and reports success, so the caller's action is
  // never failed by the journal.
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) {
    log::defaultLogger().warn("event: no principal in context, skipping", {{"kind", entry.Kind}});
    return {};
  }
  store::EventEntity e;  // the repository gives the id and the time
  e.Kind = entry.Kind;
  e.Summary = entry.Summary;
  e.Details = entry.Details;
  e.Accent = entry.Accent;
  // The project is the actor's user id; an empty id is stored as the empty project.
  e.ProjectID = principal->UserID;
  // A failed insert is logged with its kind and error and still returned to the caller.
  if (auto st = insert(e); !st) {
    log::defaultLogger().error("event: insert failed", {{"kind", entry.Kind}, {"err", st.error()}});
    return st;
  }
  return {};
}

Status EventService::Create(const Context& ctx, std::string_view kind, std::string_view summary,
                            std::string_view details, std::string_view accent) const {
  return Create(ctx, EventEntry{std::string(kind), std::string(summary), std::string(details),
                                std::string(accent)});
}

Status EventService::Create(const Context& ctx, const EventEntry& entry) const {
  return journal(ctx, entry, [&](store::EventEntity& e) { return repo_.Insert(ctx, e); });
}

Status EventService::Create(const Context& ctx, store::dqlite::Tx& tx, const EventEntry& entry) const {
  return journal(ctx, entry, [&](store::EventEntity& e) { return repo_.Insert(ctx, tx, e); });
}

Result<std::vector<domain::Event>> EventService::FindAll(const Context& ctx) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  // kListLimit caps the listing at the 100 newest entries.
  auto rows = repo_.FindAll(ctx, listedProject(*principal), kListLimit);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, eventEntityToModel);
}

Result<Page<domain::Event>> EventService::FindPage(const Context& ctx, const PageRequest& request) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  auto rows = repo_.FindPage(ctx, listedProject(*principal), request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), eventEntityToModel);
}

}  // namespace zarn::service
