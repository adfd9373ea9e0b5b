#include "internal/store/event_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/query.h"
#include "internal/store/statement.h"
#include "internal/store/uuid.h"

namespace zarn::store {

namespace {

constexpr std::string_view kTable = "event";
constexpr std::string_view kColumns = "id, kind, summary, details, accent, project_id, created_at";

const std::string kInsert = insertInto(kTable, kColumns);
const std::string kFindAll = selectFrom(kTable, kColumns, "ORDER BY created_at DESC LIMIT ?");
const std::string kFindAllOfProject =
    selectFrom(kTable, kColumns, "WHERE project_id = ? ORDER BY created_at DESC LIMIT ?");

// The entity's fields in the order of kColumns.
template <typename E>
auto fields(E& e) {
  return std::tie(e.ID, e.Kind, e.Summary, e.Details, e.Accent, e.ProjectID, e.CreatedAt);
}

}  // namespace

EventRepo::EventRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

EventRepo NewEventRepo(std::shared_ptr<dqlite::DB> db) { return EventRepo(std::move(db)); }

Status EventRepo::Insert(const Context& ctx, EventEntity& e) const {
  auto id = newUUID();
  if (!id) return fail(id.error());
  e.ID = std::move(*id);
  stampIfZero(e.CreatedAt);
  return execute(*db_, ctx, kInsert, paramsOf(fields(e)));
}

Result<std::vector<EventEntity>> EventRepo::FindAll(const Context& ctx,
                                                    const std::optional<std::string>& projectID,
                                                    int64_t limit) const {
  auto scanEvent = [](const dqlite::Row& row) -> Result<EventEntity> {
    EventEntity e;
    if (auto st = scanFields(row, fields(e)); !st) return fail(st.error());
    return e;
  };
  if (projectID) return queryAll(*db_, ctx, kFindAllOfProject, {*projectID, limit}, scanEvent);
  return queryAll(*db_, ctx, kFindAll, {limit}, scanEvent);
}

}  // namespace zarn::store
