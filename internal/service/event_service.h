#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/event.h"
#include "internal/store/event_repo.h"

namespace zarn::service {

// The texts of one journal entry. The catalogue below builds every entry the services write, so
// the Russian texts live in one place.
struct EventEntry {
  std::string Kind;
  std::string Summary;
  std::string Details;
  std::string Accent;
};

inline constexpr std::string_view AccentPrimary = "primary";  // creations and additions
inline constexpr std::string_view AccentWarn = "warn";        // deletions and removals

EventEntry vmCreateEvent(std::string_view vmName);
EventEntry vmDeleteEvent();
EventEntry diskAttachEvent(std::string_view diskID, std::string_view vmID);
EventEntry diskDetachEvent();
EventEntry diskCreateEvent(std::string_view diskName, int64_t sizeGb);
EventEntry diskDeleteEvent();
EventEntry storagePoolCreateEvent(std::string_view poolName);
EventEntry storagePoolExtendEvent(std::string_view poolName, int64_t addedVolumes);
EventEntry storagePoolReduceEvent(std::string_view poolName, std::string_view volumeDisplayName);
EventEntry storagePoolDeleteEvent(std::string_view poolName);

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

 private:
  template <typename Insert>
  Status journal(const Context& ctx, const EventEntry& entry, Insert insert) const;

  const store::EventRepo& repo_;
};

}  // namespace zarn::service
