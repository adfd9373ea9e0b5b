#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The journal's catalogue: every entry the system writes is built here, so the Russian texts live
// in one place. It sits beside the records, so that services and task handlers alike journal.
namespace zarn::domain {

// The texts of one journal entry.
struct EventEntry {
  std::string Kind;
  std::string Summary;
  std::string Details;
  std::string Accent;
};

inline constexpr std::string_view AccentPrimary = "primary";  // creations and additions
inline constexpr std::string_view AccentWarn = "warn";        // deletions, removals and failures

EventEntry vmCreateEvent(std::string_view vmName);
EventEntry vmDeleteEvent();
// The compute agent failed the VM; `error` is its reason, when it gave one.
EventEntry vmFailedEvent(std::string_view vmName, const std::optional<std::string>& error);
EventEntry diskAttachEvent(std::string_view diskID, std::string_view vmID);
EventEntry diskDetachEvent();
EventEntry diskCreateEvent(std::string_view diskName, int64_t sizeGb);
EventEntry diskDeleteEvent();
// The block-storage agent failed the disk; `error` is its reason, when it gave one.
EventEntry diskFailedEvent(std::string_view diskName, const std::optional<std::string>& error);
EventEntry storagePoolCreateEvent(std::string_view poolName);
EventEntry storagePoolExtendEvent(std::string_view poolName, int64_t addedVolumes);
EventEntry storagePoolReduceEvent(std::string_view poolName, std::string_view volumeDisplayName);
EventEntry storagePoolDeleteEvent(std::string_view poolName);

}  // namespace zarn::domain
