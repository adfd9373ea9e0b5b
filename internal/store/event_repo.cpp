/*
 * Writes and reads rows of the event table through one table description, kTable, whose SQL texts
 * are all built once at start-up. Insert gives the entry a fresh UUID and a creation time before
 * writing. It uses one template for both the shared database handle and a transaction, so an entry
 * can commit with the change it records. FindAll and FindPage pick the statement with or without a
 * project filter.
 */
#include "internal/store/event_repo.h"

#include "internal/store/creation_time.h"
#include "internal/store/table.h"
#include "internal/store/uuid.h"

namespace zarn::store {

namespace {

// The column list and the tie name the same seven fields in the same order, id through created_at.
const auto kTable = tableOf<EventEntity>(
    "event", "id, kind, summary, details, accent, project_id, created_at",
    [](auto& e) { return std::tie(e.ID, e.Kind, e.Summary, e.Details, e.Accent, e.ProjectID, e.CreatedAt); });

const std::string kInsert = kTable.insert();
const std::string kFindAll = kTable.select("ORDER BY created_at DESC LIMIT ?");
const std::string kFindAllOfProject = kTable.select("WHERE project_id = ? ORDER BY created_at DESC LIMIT ?");
const PageStatements kFindPage = kTable.pages("", kNewestFirst);
const PageStatements kFindPageOfProject = kTable.pages("project_id = ?", kNewestFirst);

}  // namespace

Result<EventEntity> eventFromColumns(const StoredColumns& columns) { return kTable.fromColumns(columns); }

EventRepo::EventRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

EventRepo NewEventRepo(std::shared_ptr<dqlite::DB> db) { return EventRepo(std::move(db)); }

namespace {

template <Querier Q>
Status insertEvent(Q& q, const Context& ctx, EventEntity& e) {
  // Every insert gets a new id, even when e.ID was already set; if making one fails, e is left
  // untouched and nothing is written.
  auto id = newUUID();
  if (!id) return fail(id.error());
  e.ID = std::move(*id);
  stampIfZero(e.CreatedAt);
  return kTable.write(q, ctx, kInsert, e);
}

}  // namespace

Status EventRepo::Insert(const Context& ctx, EventEntity& e) const { return insertEvent(*db_, ctx, e); }

Status EventRepo::Insert(const Context& ctx, dqlite::Tx& tx, EventEntity& e) const {
  return insertEvent(tx, ctx, e);
}

Result<std::vector<EventEntity>> EventRepo::FindAll(const Context& ctx,
                                                    const std::optional<std::string>& projectID,
                                                    int64_t limit) const {
  // Parameters bind in placeholder order: the project id first, then the limit.
  if (projectID) return kTable.all(*db_, ctx, kFindAllOfProject, {*projectID, limit});
  return kTable.all(*db_, ctx, kFindAll, {limit});
}

Result<Page<EventEntity>> EventRepo::FindPage(const Context& ctx, const std::optional<std::string>& projectID,
                                              const PageRequest& request) const {
  if (projectID) return kTable.pageByCreation(*db_, ctx, kFindPageOfProject, {*projectID}, request);
  // Without a project the statement has no filter placeholder, so the parameter list is empty.
  return kTable.pageByCreation(*db_, ctx, kFindPage, {}, request);
}

}  // namespace zarn::store
