#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/core/time.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/stored_columns.h"

namespace zarn::store {

// A row of `event`, the journal of user-visible events.
struct EventEntity {
  std::string ID;
  std::string Kind;
  std::string Summary;
  std::string Details;
  std::string Accent;
  std::optional<std::string> ProjectID{};
  Time CreatedAt{};  // Time{} (the epoch) counts as not set

  bool operator==(const EventEntity&) const = default;
};

// A journal entry from its columns by name, as the change feed keeps it.
Result<EventEntity> eventFromColumns(const StoredColumns& columns);

class EventRepo {
 public:
  explicit EventRepo(std::shared_ptr<dqlite::DB> db);

  // Gives e a new random ID (always, replacing whatever it held), stamps e.CreatedAt with the
  // current time when it is Time{}, and inserts it.
  Status Insert(const Context& ctx, EventEntity& e) const;
  // The same within `tx`, so that an entry commits with the change it records.
  Status Insert(const Context& ctx, dqlite::Tx& tx, EventEntity& e) const;
  // Newest first, at most `limit` rows. With a project only its rows (the empty text is a project
  // like any other); without one every row, including those with no project.
  Result<std::vector<EventEntity>> FindAll(const Context& ctx, const std::optional<std::string>& projectID,
                                           int64_t limit) const;
  // A page of the rows FindAll reads, newest first, with no limit but the page's.
  Result<Page<EventEntity>> FindPage(const Context& ctx, const std::optional<std::string>& projectID,
                                     const PageRequest& request) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

EventRepo NewEventRepo(std::shared_ptr<dqlite::DB> db);

}  // namespace zarn::store
