#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/metrics/task_metrics.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/db.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::tasks {

// A handler's answer when the row is not ready for its step yet: the task stays claimed and
// runs again once stale.
extern const Error ErrMustBeRepeated;  // "must be repeated"
// ErrMustBeRepeated that says what the task waits for, e.g. "attachment 1f… to be detached": the
// worker names it when it hands the task back.
tl::unexpected<Error> waitFor(std::string what);
// Dispatch's answer when the row the task names no longer exists: the task has nothing left to
// do and goes, with the row's finished tasks.
extern const Error ErrRowGone;  // "row is gone"

// The row a task names, as read for its handler.
using ResourceRow = std::variant<store::VMEntity, store::BlockDeviceEntity, store::AttachmentEntity,
                                 store::StoragePoolEntity, store::PhysicalVolumeEntity>;

// The task's resource name and the current phase of the row it names.
struct Key {
  std::string Resource;
  std::string Phase;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& k) const { return std::hash<std::string>()(k.Resource + '\n' + k.Phase); }
};

// A row read for a task, with the phase that picks its handler.
struct ResolvedRow {
  ResourceRow row;
  std::string phase;
};

// A handler may change and save the row it is given.
using HandlerFunc = std::function<Status(const Context&, ResourceRow&)>;
using HandlerTable = std::unordered_map<Key, HandlerFunc, KeyHash>;

// The repositories handlers work with; they live as long as the process.
struct Deps {
  const store::VMRepo& VMs;
  const store::DiskRepo& Disks;
  const store::AttachmentRepo& Attachments;
  const store::TaskRepo& Tasks;
  const store::StoragePoolRepo& StoragePools;
  const store::PhysicalVolumeRepo& PhysicalVolumes;
  // A handler that journals what it changed commits the entry with the change, on this handle.
  const store::EventRepo& Events;
  std::shared_ptr<store::dqlite::DB> DB;
};

// Where the row a task names comes from, per row type: the task resources whose rows are of that
// type and the repository that reads them. resolve() reads rows by it and on() checks handlers
// against it; a new row type adds itself to ResourceRow, its repository to Deps, and one of these.
template <typename Entity>
struct RowSource;

template <>
struct RowSource<store::VMEntity> {
  static constexpr std::string_view resources[] = {domain::KindVM, domain::KindComputeVM};
  static const store::VMRepo& repo(const Deps& deps) { return deps.VMs; }
};
template <>
struct RowSource<store::BlockDeviceEntity> {
  static constexpr std::string_view resources[] = {domain::KindDisk, domain::KindBlockStorageDisk};
  static const store::DiskRepo& repo(const Deps& deps) { return deps.Disks; }
};
template <>
struct RowSource<store::AttachmentEntity> {
  static constexpr std::string_view resources[] = {domain::KindAttachment, domain::KindComputeAttachment};
  static const store::AttachmentRepo& repo(const Deps& deps) { return deps.Attachments; }
};
template <>
struct RowSource<store::StoragePoolEntity> {
  static constexpr std::string_view resources[] = {domain::TaskResourceStoragePool};
  static const store::StoragePoolRepo& repo(const Deps& deps) { return deps.StoragePools; }
};
template <>
struct RowSource<store::PhysicalVolumeEntity> {
  static constexpr std::string_view resources[] = {domain::TaskResourcePhysicalVolume};
  static const store::PhysicalVolumeRepo& repo(const Deps& deps) { return deps.PhysicalVolumes; }
};

// True when the rows that tasks of `resource` name are of type Entity.
template <typename Entity>
constexpr bool isResourceOf(std::string_view resource) {
  return std::ranges::find(RowSource<Entity>::resources, resource) !=
         std::ranges::end(RowSource<Entity>::resources);
}

// A task resource whose rows are of type Entity. The check runs at compile time: a handler
// registered for a resource whose rows are of another type does not build.
template <typename Entity>
struct ResourceOf {
  template <typename Name>
  requires std::convertible_to<const Name&, std::string_view>
  consteval ResourceOf(const Name& name) : text(name) {
    if (!isResourceOf<Entity>(text)) throw "the rows of this task resource are of another type";
  }
  std::string_view text;
};

// Registers `handle` for (resource, phase), as the keys spell them. It is called with the context
// and the row as its own type, e.g.
//   on<store::BlockDeviceEntity>(table, "Disk", "DELETING",
//                                [&](const Context& ctx, store::BlockDeviceEntity& disk) -> Status {…});
template <typename Entity, typename Handle>
requires std::is_invocable_r_v<Status, Handle&, const Context&, Entity&>
void on(HandlerTable& table, ResourceOf<Entity> resource, std::string_view phase, Handle handle) {
  table.insert_or_assign(
      Key{std::string(resource.text), std::string(phase)},
      [handle = std::move(handle)](const Context& ctx, ResourceRow& row) mutable -> Status {
        return handle(ctx, std::get<Entity>(row));
      });
}

// The task resource as a metrics label: the name itself when some row type's tasks use it, else
// "other", so that a stray row cannot make up series.
std::string_view resourceLabel(std::string_view resource);

// Runs the one handler registered for (task resource, row phase). The table is the whole state
// machine of background work; it is filled at construction and only read afterwards.
class Dispatcher {
 public:
  // With `metrics`, it counts the tasks that fail: an unreadable row or a failed handler.
  Dispatcher(Deps deps, HandlerTable handlers, metrics::TaskMetrics* metrics = nullptr)
      : deps_(deps), handlers_(std::move(handlers)), metrics_(metrics) {}

  // Nothing, ErrMustBeRepeated, or ErrRowGone for a row that no longer exists: a missing row, a
  // missing handler and a failed handler are logged here and end the task. A step that failed
  // because `ctx` ended (the process stops) answers the context's error instead, unlogged: the
  // task is not finished.
  Status Dispatch(const Context& ctx, const store::TaskEntity& task) const;

 private:
  Result<ResolvedRow> resolve(const Context& ctx, const store::TaskEntity& task) const;
  void countFailure(const store::TaskEntity& task) const;

  Deps deps_;
  HandlerTable handlers_;
  metrics::TaskMetrics* metrics_;
};

// The dispatcher with every resource family's handlers registered.
Dispatcher NewDispatcher(Deps deps, metrics::TaskMetrics* metrics = nullptr);

// Each resource family adds the keys of its handlers to the table.
void registerDiskHandlers(HandlerTable& table, const Deps& deps);
void registerVMHandlers(HandlerTable& table, const Deps& deps);
void registerAttachmentHandlers(HandlerTable& table, const Deps& deps);
void registerStoragePoolHandlers(HandlerTable& table, const Deps& deps);
void registerPhysicalVolumeHandlers(HandlerTable& table, const Deps& deps);

}  // namespace zarn::tasks
