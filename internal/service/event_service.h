#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/page.h"
#include "internal/domain/event.h"
#include "internal/domain/event_catalogue.h"
#include "internal/store/event_repo.h"

namespace zarn::service {

// The catalogue of entries lives beside the records (the task handlers journal too); services
// name its parts as their own.
using domain::AccentPrimary;
using domain::AccentWarn;
using domain::diskAttachEvent;
using domain::diskCreateEvent;
using domain::diskDeleteEvent;
using domain::diskDetachEvent;
using domain::EventEntry;
using domain::storagePoolCreateEvent;
using domain::storagePoolDeleteEvent;
using domain::storagePoolExtendEvent;
using domain::storagePoolReduceEvent;
using domain::vmCreateEvent;
using domain::vmDeleteEvent;

domain::Event eventEntityToModel(const store::EventEntity& e);

// The journal of user-visible actions, kept per project: the acting user's.
class EventService {
 public:
  // Callers list only the newest entries.
  static constexpr int64_t kListLimit = 100;

  explicit EventService(const store::EventRepo& repo) : repo_(repo) {}

  // Journals an action of the caller in the caller's project. Callers write after their own work
  // succeeded and ignore the result: a journal failure is logged here and never fails the action.
  // Without a principal nothing is stored and the result is success.
  Status Create(const Context& ctx, std::string_view kind, std::string_view summary, std::string_view details,
                std::string_view accent) const;
  Status Create(const Context& ctx, const EventEntry& entry) const;
  // The same within `tx`, so that the entry commits with the change it records. A failure is
  // logged here; the caller still commits its change.
  Status Create(const Context& ctx, store::dqlite::Tx& tx, const EventEntry& entry) const;

  // The newest entries, newest first: of every project for an administrator, else of the caller's.
  Result<std::vector<domain::Event>> FindAll(const Context& ctx) const;
  // A page of every event the caller may see, newest first: the journal back to its start.
  Result<Page<domain::Event>> FindPage(const Context& ctx, const PageRequest& request) const;

 private:
  template <typename Insert>
  Status journal(const Context& ctx, const EventEntry& entry, Insert insert) const;

  const store::EventRepo& repo_;
};

}  // namespace zarn::service
