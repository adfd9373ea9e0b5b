/*
 * Builds each journal entry the system records: a fixed kind, an accent, and Russian summary and
 * details texts pieced together from the caller's names and numbers. Every public builder goes
 * through catalogueEntry, which fixes how the four texts land in EventEntry. The two failure
 * builders add the agent's reason through withReason. Nothing here keeps state; each call returns
 * a fresh value.
 */
#include "internal/domain/event_catalogue.h"

namespace zarn::domain {

namespace {

// Appends every part in order by a fold expression, so each part must be something
// std::string::append takes, such as a string_view or string; numbers go through std::to_string
// first.
template <typename... Parts>
std::string join(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

EventEntry catalogueEntry(std::string_view kind, std::string_view accent, std::string summary,
                          std::string details) {
  // Braced in EventEntry's declared order Kind, Summary, Details, Accent, so the accent, though
  // the second argument here, lands last.
  return {std::string(kind), std::move(summary), std::move(details), std::string(accent)};
}

// The agent's reason after the sentence, when it gave one.
std::string withReason(std::string sentence, const std::optional<std::string>& error) {
  // An empty reason counts as none: with error "" the sentence stays bare rather than ending in ":
  // ", and with "timeout" it ends in ": timeout".
  if (error && !error->empty()) sentence.append(": ").append(*error);
  return sentence;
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

// The reason goes only into the details; the summary names the VM alone.
EventEntry vmFailedEvent(std::string_view vmName, const std::optional<std::string>& error) {
  return catalogueEntry(
      "vm.failed", AccentWarn, join("Ошибка VM ", vmName),
      withReason(join("Виртуальная машина ", vmName, " перешла в состояние ошибки"), error));
}

EventEntry diskAttachEvent(std::string_view diskID, std::string_view vmID) {
  return catalogueEntry("disk.attach", AccentPrimary, "Диск подключен к VM",
                        join("Диск ", diskID, " подключен к VM ", vmID));
}

EventEntry diskDetachEvent() {
  return catalogueEntry("disk.detach", AccentWarn, "Подключение диска удалено", "Подключение диска удалено");
}

EventEntry diskCreateEvent(std::string_view diskName, int64_t sizeGb) {
  // sizeGb 10 and name d1 give "Диск d1 размером 10GB успешно создан", with no space before GB.
  return catalogueEntry("disk.create", AccentPrimary, join("Создан диск ", diskName),
                        join("Диск ", diskName, " размером ", std::to_string(sizeGb), "GB успешно создан"));
}

EventEntry diskDeleteEvent() {
  return catalogueEntry("disk.delete", AccentWarn, "Диск перешел в режим удаления",
                        "Диск перешел в режим удаления");
}

EventEntry diskFailedEvent(std::string_view diskName, const std::optional<std::string>& error) {
  return catalogueEntry("disk.failed", AccentWarn, join("Ошибка диска ", diskName),
                        withReason(join("Диск ", diskName, " перешел в состояние ошибки"), error));
}

EventEntry storagePoolCreateEvent(std::string_view poolName) {
  // The details name the type lvm whatever pool is passed.
  return catalogueEntry("storage-pool.create", AccentPrimary, join("Создан пул ", poolName),
                        join("Пул ", poolName, " типа lvm"));
}

EventEntry storagePoolExtendEvent(std::string_view poolName, int64_t addedVolumes) {
  // The pool name goes only into the summary; addedVolumes 2 gives details "Добавлено 2 PV".
  return catalogueEntry("storage-pool.extend", AccentPrimary, join("Расширение пула ", poolName),
                        join("Добавлено ", std::to_string(addedVolumes), " PV"));
}

EventEntry storagePoolReduceEvent(std::string_view poolName, std::string_view volumeDisplayName) {
  // The volume is named by the display name passed in, not by an id.
  return catalogueEntry("storage-pool.reduce", AccentWarn, join("Уменьшение пула ", poolName),
                        join("Удаляется PV ", volumeDisplayName));
}

EventEntry storagePoolDeleteEvent(std::string_view poolName) {
  return catalogueEntry("storage-pool.delete", AccentWarn, join("Удаление пула ", poolName),
                        "Пул переведён в DELETING");
}

}  // namespace zarn::domain
