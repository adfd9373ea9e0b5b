#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <variant>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::tasks {

// A handler's answer when the row is not ready for its step yet: the task stays claimed and
// runs again once stale.
extern const Error ErrMustBeRepeated;  // "must be repeated"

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
};

// Runs the one handler registered for (task resource, row phase). The table is the whole state
// machine of background work; it is filled at construction and only read afterwards.
class Dispatcher {
 public:
  Dispatcher(Deps deps, HandlerTable handlers) : deps_(deps), handlers_(std::move(handlers)) {}

  // Nothing, or ErrMustBeRepeated: a missing row, a missing handler and a failed handler are
  // logged here and end the task.
  Status Dispatch(const Context& ctx, const store::TaskEntity& task) const;

 private:
  Result<ResolvedRow> resolve(const Context& ctx, const store::TaskEntity& task) const;

  Deps deps_;
  HandlerTable handlers_;
};

// The dispatcher with every resource family's handlers registered.
Dispatcher NewDispatcher(Deps deps);

// Each resource family adds the keys of its handlers to the table.
void registerDiskHandlers(HandlerTable& table, const Deps& deps);
void registerVMHandlers(HandlerTable& table, const Deps& deps);
void registerAttachmentHandlers(HandlerTable& table, const Deps& deps);
void registerStoragePoolHandlers(HandlerTable& table, const Deps& deps);
void registerPhysicalVolumeHandlers(HandlerTable& table, const Deps& deps);

}  // namespace zarn::tasks
