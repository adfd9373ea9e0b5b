#include "internal/service/event_service.h"

#include <optional>

#include "internal/domain/principal.h"
#include "internal/domain/time_format.h"
#include "internal/log/logger.h"
#include "internal/service/conversions.h"

namespace zarn::service {

namespace {

template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

EventEntry catalogueEntry(std::string_view kind, std::string_view accent, std::string summary,
                          std::string details) {
  return {std::string(kind), std::move(summary), std::move(details), std::string(accent)};
}

}  // namespace

EventEntry vmCreateEvent(std::string_view vmName) {
  return catalogueEntry("vm.create", AccentPrimary, join("Создана VM ", vmName),
                        join("Виртуальная машина ", vmName, " успешно создана"));
}

EventEntry vmDeleteEvent() {
  return catalogueEntry("vm.delete", AccentWarn, "ВМ перешла в режим удаления",
                        "Виртуальная машина перешла в режим удаления");
}

EventEntry diskAttachEvent(std::string_view diskID, std::string_view vmID) {
  return catalogueEntry("disk.attach", AccentPrimary, "Диск подключен к VM",
                        join("Диск ", diskID, " подключен к VM ", vmID));
}

EventEntry diskDetachEvent() {
  return catalogueEntry("disk.detach", AccentWarn, "Подключение диска удалено", "Подключение диска удалено");
}

EventEntry diskCreateEvent(std::string_view diskName, int64_t sizeGb) {
  return catalogueEntry("disk.create", AccentPrimary, join("Создан диск ", diskName),
                        join("Диск ", diskName, " размером ", std::to_string(sizeGb), "GB успешно создан"));
}

EventEntry diskDeleteEvent() {
  return catalogueEntry("disk.delete", AccentWarn, "Диск перешел в режим удаления",
                        "Диск перешел в режим удаления");
}

EventEntry storagePoolCreateEvent(std::string_view poolName) {
  return catalogueEntry("storage-pool.create", AccentPrimary, join("Создан пул ", poolName),
                        join("Пул ", poolName, " типа lvm"));
}

EventEntry storagePoolExtendEvent(std::string_view poolName, int64_t addedVolumes) {
  return catalogueEntry("storage-pool.extend", AccentPrimary, join("Расширение пула ", poolName),
                        join("Добавлено ", std::to_string(addedVolumes), " PV"));
}

EventEntry storagePoolReduceEvent(std::string_view poolName, std::string_view volumeDisplayName) {
  return catalogueEntry("storage-pool.reduce", AccentWarn, join("Уменьшение пула ", poolName),
                        join("Удаляется PV ", volumeDisplayName));
}

EventEntry storagePoolDeleteEvent(std::string_view poolName) {
  return catalogueEntry("storage-pool.delete", AccentWarn, join("Удаление пула ", poolName),
                        "Пул переведён в DELETING");
}

domain::Event eventEntityToModel(const store::EventEntity& e) {
  return {e.ID, e.Kind, e.Summary, e.Details, e.Accent, domain::formatTime(e.CreatedAt)};
}

template <typename Insert>
Status EventService::journal(const Context& ctx, const EventEntry& entry, Insert insert) const {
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
  e.ProjectID = principal->UserID;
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
  const std::optional<std::string> project =
      principal->IsAdmin() ? std::nullopt : std::optional(principal->UserID);
  auto rows = repo_.FindAll(ctx, project, kListLimit);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, eventEntityToModel);
}

}  // namespace zarn::service
